# The Debian package, built by `cpack -G DEB` in a configured build folder (scripts/package.sh).
# The FFmpeg libraries are bound at run time (dlopen), so dpkg-shlibdeps cannot see them: the
# package names them itself, with the codec library build that has the encoders the presets use
# (x264, LAME, opencore AMR) first. Qt's platform plugins are named too (no program links them);
# what the programs link (Qt Widgets and Qt's other modules, the C++ runtime) comes from
# dpkg-shlibdeps, which CPack appends to this list as it is: a library named here as well would be
# named twice.
set(CPACK_PACKAGE_NAME tessivane)
set(CPACK_PACKAGE_VENDOR Quorvell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter of video and audio files for handheld devices")
set(CPACK_PACKAGE_CONTACT "Quorvell <support@quorvell.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${PROJECT_HOMEPAGE_URL})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorvell <support@quorvell.example>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libavcodec-extra59 (>= 7:5.1) | libavcodec59 (>= 7:5.1), libavformat59 (>= 7:5.1), libavutil57 (>= 7:5.1), libswscale6 (>= 7:5.1), libswresample4 (>= 7:5.1), qt6-qpa-plugins")
# libavfilter only for "tessivane-cli compare"; the program starts and converts without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, libavfilter8 (>= 7:5.1) | libavfilter-extra8 (>= 7:5.1)")
# CPack indents each line of the long description by one blank itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvell Tessivane converts video and audio files in batches for handheld
devices and common containers: iPhone, iPod Touch, iPod, Apple TV, 3GP, 3G2,
AVI, MOV, MP4 and WMV video, and AAC, M4A, MP3 and WAV audio.
.
The package holds the desktop program (tessivane) and the command-line
program (tessivane-cli), which converts several files at once.")
include(CPack)
