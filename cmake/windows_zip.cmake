# `cpack -G ZIP` in the Windows build folder: vorl-VERSION-win32.zip, one
# folder that a user unpacks anywhere and starts the programs from, and
# beside it vorl-VERSION-win32-debug.zip with the debugging information the
# shipped files are stripped of.  Both unpack into vorl-VERSION-win32\, so
# the second, unpacked over the first, puts each .debug file beside its
# program, where the debuglink of the stripped file sends debuggers.
#
#   vorl_console.exe  vorl.exe  pnglib\vorl.dll
#   pnglib\fonts\DejaVuSans.ttf  pnglib\fonts\DejaVuSans-LICENSE.txt
#   LICENSE  README.txt (Windows line ends)
#
# Included by installing.cmake for the Windows build, whose bin/ keeps its
# files whole for debugging and for the tests; the stripped copies are made
# beside it, in zip/, at every build.

set(vorl_zip_dir ${CMAKE_BINARY_DIR}/zip)
set(vorl_zip_files)

# A stripped copy of the target's file at `destination` in the zip, and its
# debugging information at the same place with .debug added.
function(vorl_zip_stripped target destination)
    set(stripped ${vorl_zip_dir}/${destination})
    get_filename_component(folder ${stripped} DIRECTORY)
    add_custom_command(OUTPUT ${stripped} ${stripped}.debug
        COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${stripped}.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${stripped}.debug $<TARGET_FILE:${target}>
                ${stripped}
        DEPENDS ${target}
        COMMENT "Stripping ${destination} for the zip"
        VERBATIM)
    set(vorl_zip_files ${vorl_zip_files} ${stripped} ${stripped}.debug PARENT_SCOPE)
    get_filename_component(subfolder ${destination} DIRECTORY)
    install(PROGRAMS ${stripped} DESTINATION "./${subfolder}" COMPONENT programs)
    install(FILES ${stripped}.debug DESTINATION "./${subfolder}" COMPONENT debug)
endfunction()

vorl_zip_stripped(vorl_console vorl_console.exe)
vorl_zip_stripped(vorl vorl.exe)
vorl_zip_stripped(vorl_library pnglib/vorl.dll)

# What a user reads first, in the line ends Notepad has always shown.
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows_readme.txt.in ${vorl_zip_dir}/README.txt @ONLY NEWLINE_STYLE CRLF)

add_custom_target(vorl_zip_files ALL DEPENDS ${vorl_zip_files})

install(FILES ${vorl_zip_dir}/README.txt ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT programs)
# The font and its licence as the library's build puts them beside it.
install(FILES ${vorl_library_dir}/fonts/DejaVuSans.ttf ${vorl_library_dir}/fonts/DejaVuSans-LICENSE.txt
        DESTINATION pnglib/fonts COMPONENT programs)

set(CPACK_PACKAGE_NAME vorl)
set(CPACK_PACKAGE_VENDOR "vorl authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME vorl-${PROJECT_VERSION}-win32)
# One archive per component, each under the name above with its own suffix.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs debug)
set(CPACK_ARCHIVE_PROGRAMS_FILE_NAME vorl-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_DEBUG_FILE_NAME vorl-${PROJECT_VERSION}-win32-debug)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Stripped above, with the debuglink; stripping again would drop it.
set(CPACK_STRIP_FILES OFF)

include(CPack)
