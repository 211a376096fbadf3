#!/usr/bin/env bash
# Installs what Ruvo needs to build and test from Debian's packages, when it is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config patch
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxtst-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libglu1-mesa-dev mesa-common-dev libgtk-3-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    googletest libgtest-dev libbenchmark-dev
    libebur128-dev python3-scipy python3-numpy sox
    xvfb xauth x11-utils
    fonts-liberation
    libexpat1-dev
    # The vector layer: xsimd's headers, and the aarch64 compiler its compile check uses.
    libxsimd-dev g++-aarch64-linux-gnu
    # The sanitized and fuzzing builds of the test command: clang with its sanitizer and
    # libFuzzer runtimes, llvm's symbolizer for their reports, ccache to keep rebuilds short.
    clang libclang-rt-14-dev llvm ccache
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
