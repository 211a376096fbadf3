# Everything Ruvo links comes from Debian's packages: JUCE 7.0.5 (juce-modules-source),
# the codec libraries that JUCE's modules reach, and expat, which reads outside XML
# (saved states, preset files).
find_package(JUCE 7.0.5 EXACT REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)

pkg_check_modules(RUVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)
pkg_check_modules(RUVO_LINUX_GUI REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig)
pkg_check_modules(RUVO_EXPAT REQUIRED IMPORTED_TARGET expat)
