#!/usr/bin/env bash
# Cross-builds the Windows x64 deliverables with Debian's MinGW-w64 into build-windows/:
# Ruvo.exe, Ruvo.vst3, Ruvo.clap, Ruvo_x64.dll, and the test hosts that run them under Wine.
# Installs what is missing first; what is already built is not built again.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
triple=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$out"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

packages=(
    build-essential cmake ninja-build pkg-config dpkg-dev patch
    juce-modules-source googletest libxsimd-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    libz-mingw-w64-dev
    wine wine64 xvfb xauth
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    "${as_root[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# libpng, libjpeg and expat have no MinGW packages: cross-build them, static, from Debian's
# own source packages.
deps=$out/deps
prefix=$deps/prefix
if [ ! -f "$prefix/.done" ]; then
    if ! apt-get source --print-uris libpng1.6 >/dev/null 2>&1; then
        srcList=/etc/apt/sources.list.d/ruvo-deb-src.sources
        suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
        printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' "$suite" \
            | "${as_root[@]}" tee "$srcList" >/dev/null
        "${as_root[@]}" apt-get update -qq
    fi
    rm -rf "$deps/src" "$prefix"
    mkdir -p "$deps/src" "$prefix"
    (cd "$deps/src" && apt-get source -qq --download-only libpng1.6 libjpeg-turbo \
        && for d in *.dsc; do dpkg-source -x --no-check "$d" >/dev/null; done)

    toolchain=$root/cmake/mingw-w64-x86_64.cmake
    # zlib comes from libz-mingw-w64-dev.
    cmake -S "$(ls -d "$deps"/src/libpng1.6-*/ | head -1)" -B "$deps/build-png" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON >/dev/null
    cmake --build "$deps/build-png" --parallel "$jobs" >/dev/null
    cmake --install "$deps/build-png" >/dev/null

    jpegSrc=$(ls -d "$deps"/src/libjpeg-turbo-*/ | head -1)
    cmake -S "$jpegSrc" -B "$deps/build-jpeg" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JPEG8=OFF >/dev/null
    cmake --build "$deps/build-jpeg" --parallel "$jobs" >/dev/null
    cmake --install "$deps/build-jpeg" >/dev/null
    # JUCE's loader reads libjpeg's internal header, which is not installed.
    cp "$jpegSrc/jpegint.h" "$prefix/include/"
    # JUCE includes jpeglib.h inside a namespace of its own, after the Windows headers:
    # jconfig.h must declare boolean there too (as rpcndr.h does, unsigned char).
    sed -i 's|^#ifndef __RPCNDR_H__ .*|#if 1 /* declared in every scope that includes it */|' "$prefix/include/jconfig.h"
    grep -q '^#if 1 /\* declared in every scope' "$prefix/include/jconfig.h"
    touch "$prefix/.done"
fi
if [ ! -f "$prefix/lib/libexpat.a" ]; then
    mkdir -p "$deps/src-expat"
    rm -rf "$deps/src-expat"/*
    (cd "$deps/src-expat" && apt-get source -qq --download-only expat \
        && for d in *.dsc; do dpkg-source -x --no-check "$d" >/dev/null; done)
    expatSrc=$(dirname "$(ls -d "$deps"/src-expat/*/CMakeLists.txt "$deps"/src-expat/*/expat/CMakeLists.txt 2>/dev/null | head -1)")
    # Without document-type support: Ruvo refuses every document type anyway.
    rm -rf "$deps/build-expat"
    cmake -S "$expatSrc" -B "$deps/build-expat" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -Wno-dev \
        -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
        -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=OFF >/dev/null
    cmake --build "$deps/build-expat" --parallel "$jobs" >/dev/null
    cmake --install "$deps/build-expat" >/dev/null
    test -f "$prefix/lib/libexpat.a"
fi

# JUCE's modules and Ruvo's code are compiled once into the shared-code library; Debian's
# Linux juceaide generates the resources on the host.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B "$out/cmake" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DJUCE_DIR=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5 -DRUVO_WINDOWS_DEPS="$prefix" \
    -DRUVO_BUILD_TESTS=OFF -DRUVO_BUILD_BENCH=OFF -DRUVO_BUILD_WINDOWS_TESTS=ON \
    -DRUVO_WARNINGS_AS_ERRORS="$werror" "${launcher[@]}" >/dev/null
cmake --build "$out/cmake" --parallel "$jobs"

# The deliverables, side by side at the top of build-windows/.
artefacts=$out/cmake/deliverables/Ruvo_artefacts/Release
rm -rf "$out/Ruvo.vst3"
cp -r "$artefacts/VST3/Ruvo.vst3" "$out/"
cp "$artefacts/Standalone/Ruvo.exe" "$artefacts/CLAP/Ruvo.clap" "$artefacts/FL/Ruvo_x64.dll" "$out/"
echo "Windows deliverables in $out: Ruvo.exe Ruvo.vst3 Ruvo.clap Ruvo_x64.dll"
