# What `cmake --install` puts where, and the .deb that `cpack -G DEB` makes
# from the same rules.  Included at the end of the top-level CMakeLists, once
# the library and the command line are defined.
#
# The build tree keeps its own layout: bin/vorl loads bin/pnglib/vorl.dll,
# whose name the console looks for.  An installed library needs a versioned
# soname instead, so the library and the command line are built a second
# time, from the same static core, as libvorl.so.1 and a `vorl` that needs
# it; only these twins are installed.  The console and the test programs
# are not: the console exists for the pnglib/ starting-folder layout, which
# an installed system does not have.  On Windows there is no install: the
# download is a zip of the starting folder (windows_zip.cmake).

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/windows_zip.cmake)
    return()
endif()

# Multiarch library folders for every prefix, as Debian lays them out
# (GNUInstallDirs alone uses them only when configured for /usr, and
# `cmake --install --prefix` may move an install made for /usr/local).
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib/<multiarch>)")
endif()
include(GNUInstallDirs)

set(vorl_installable_dir ${CMAKE_BINARY_DIR}/installable)

# The imported targets the copied targets link, seen from here.
find_package(Threads REQUIRED)
find_package(CLI11 CONFIG REQUIRED)

# A copy of target `from` named `to`: its sources, flags and libraries, with
# `old` linked replaced by `new`.  Copying keeps the twins in step with the
# targets the build tree tests, whatever sources those gain.
function(vorl_twin_target from to type old new)
    get_target_property(folder ${from} SOURCE_DIR)
    get_target_property(sources ${from} SOURCES)
    set(absolute_sources)
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "^\\$<" AND NOT IS_ABSOLUTE "${source}")
            set(source "${folder}/${source}")
        endif()
        list(APPEND absolute_sources "${source}")
    endforeach()
    if(type STREQUAL "EXECUTABLE")
        add_executable(${to} ${absolute_sources})
    else()
        add_library(${to} ${type} ${absolute_sources})
    endif()
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES LINK_OPTIONS
                     LINK_DEPENDS INTERFACE_INCLUDE_DIRECTORIES CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
        get_target_property(value ${from} ${property})
        if(value)
            set_property(TARGET ${to} PROPERTY ${property} "${value}")
        endif()
    endforeach()
    get_target_property(libraries ${from} LINK_LIBRARIES)
    if(libraries)
        list(TRANSFORM libraries REPLACE "^${old}$" "${new}")
        set_property(TARGET ${to} PROPERTY LINK_LIBRARIES "${libraries}")
    endif()
endfunction()

vorl_twin_target(vorl_library vorl_shared SHARED "" "")
set_target_properties(vorl_shared PROPERTIES
    OUTPUT_NAME vorl
    VERSION ${PROJECT_VERSION}
    SOVERSION 1
    LIBRARY_OUTPUT_DIRECTORY ${vorl_installable_dir})

vorl_twin_target(vorl vorl_installed EXECUTABLE vorl_library vorl_shared)
# Found beside it in the build tree, and in the prefix's library folder
# once installed, wherever the prefix is.
set_target_properties(vorl_installed PROPERTIES
    OUTPUT_NAME vorl
    RUNTIME_OUTPUT_DIRECTORY ${vorl_installable_dir}
    BUILD_RPATH "\$ORIGIN"
    INSTALL_RPATH "\$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS vorl_installed RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# In /usr the system's own search finds the library.
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}/usr/${CMAKE_INSTALL_BINDIR}/vorl\")
    endif()")
install(TARGETS vorl_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS vorl_shared
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
install(FILES ${CMAKE_SOURCE_DIR}/generator/include/vorl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The prefix is only known when installing (`--prefix`, or the package's
# /usr under cpack), so vorl.pc is written then.
set(vorl_pc_prefix "@vorl_pc_prefix@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/vorl.pc.in ${vorl_installable_dir}/vorl.pc.in @ONLY)
install(CODE "
    set(vorl_pc_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${vorl_installable_dir}/vorl.pc.in\" \"${vorl_installable_dir}/pc/vorl.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         FILES \"${vorl_installable_dir}/pc/vorl.pc\")")

install(FILES ${CMAKE_SOURCE_DIR}/docs/vorl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The completion offers the options of the library's own table, so it is
# written by a small program that reads it.
add_executable(vorl_make_completion ${CMAKE_SOURCE_DIR}/docs/make_completion.cpp
                                    ${CMAKE_SOURCE_DIR}/generator/options.cpp)
target_include_directories(vorl_make_completion PRIVATE ${CMAKE_SOURCE_DIR}/generator ${CMAKE_SOURCE_DIR}/cli)
set_target_properties(vorl_make_completion PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${vorl_installable_dir}/tools)
set(vorl_completion ${vorl_installable_dir}/vorl.bash)
add_custom_command(OUTPUT ${vorl_completion}
                   COMMAND vorl_make_completion ${CMAKE_SOURCE_DIR}/docs/vorl.bash.in ${vorl_completion}
                   DEPENDS vorl_make_completion ${CMAKE_SOURCE_DIR}/docs/vorl.bash.in
                   VERBATIM)
add_custom_target(vorl_completion ALL DEPENDS ${vorl_completion})
install(FILES ${vorl_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vorl)

install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
