# Everything Ruvo links comes from Debian's packages: JUCE 7.0.5 (juce-modules-source),
# the codec libraries that JUCE's modules reach, and expat, which reads outside XML
# (saved states, preset files).
find_package(JUCE 7.0.5 EXACT REQUIRED CONFIG)
find_package(PkgConfig REQUIRED)

if(WIN32)
    # The Windows cross build: zlib from MinGW's own package, libpng, libjpeg and expat built
    # static by tools/build-windows.sh into RUVO_WINDOWS_DEPS; no FLAC or Ogg Vorbis.
    set(RUVO_WINDOWS_DEPS "" CACHE PATH "Prefix holding the static libpng and libjpeg for Windows")
    find_library(RUVO_ZLIB NAMES libz.a z REQUIRED)
    add_library(ruvo_platform_libs INTERFACE)
    target_include_directories(ruvo_platform_libs SYSTEM INTERFACE "${RUVO_WINDOWS_DEPS}/include")
    target_link_libraries(ruvo_platform_libs INTERFACE
        "${RUVO_WINDOWS_DEPS}/lib/libpng16.a" "${RUVO_WINDOWS_DEPS}/lib/libjpeg.a" "${RUVO_WINDOWS_DEPS}/lib/libexpat.a" "${RUVO_ZLIB}")
    target_compile_definitions(ruvo_platform_libs INTERFACE XML_STATIC)
    set(RUVO_USE_XIPH_CODECS 0)
else()
    pkg_check_modules(RUVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg)
    pkg_check_modules(RUVO_LINUX_GUI REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig)
    pkg_check_modules(RUVO_EXPAT REQUIRED IMPORTED_TARGET expat)
    add_library(ruvo_platform_libs INTERFACE)
    target_link_libraries(ruvo_platform_libs INTERFACE PkgConfig::RUVO_CODECS PkgConfig::RUVO_LINUX_GUI PkgConfig::RUVO_EXPAT)
    set(RUVO_USE_XIPH_CODECS 1)
endif()
