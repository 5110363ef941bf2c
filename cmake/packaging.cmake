# `cpack -G DEB` in a build folder: one package, vorl, holding the command
# line, the library and what building against it takes.  Its dependencies
# are read from the built files by dpkg-shlibdeps (Debian's dpkg-dev).

set(CPACK_PACKAGE_NAME vorl)
set(CPACK_PACKAGE_VENDOR "vorl authors")
set(CPACK_PACKAGE_CONTACT "vorl authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spectrogram pictures of audio files")
set(CPACK_PACKAGE_DESCRIPTION
    "vorl draws the spectrogram of an audio file (FLAC, WAV, MP3, AAC, Ogg Vorbis, \
WMA, APE, Musepack, TTA, WavPack) as a PNG picture: one pane per channel, \
labelled axes, a colour bar, and text chunks that map every pixel back to \
time, frequency and level.  It renders many files at once on every core.\n\
The package holds the vorl command, the libvorl library with its header and \
pkg-config file, a manual page and bash completion.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Install with the package's own prefix, so that what is written at install
# time (vorl.pc) names /usr and not cpack's staging folder.
set(CPACK_SET_DESTDIR ON)
# The build's debugging information stays in the build folder.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vorl authors")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file for programs built against libvorl, and ldconfig run on install.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# The labels are drawn in DejaVu Sans, found through fontconfig.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")

# `cpack --config CPackSourceConfig.cmake`: the sources without the builds.
# Read again by cpack from CPackConfig.cmake, so the regular expressions'
# backslashes are written twice over.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build/" "/build-[^/]*/")

include(CPack)
