#!/usr/bin/env bash
# cmake --install puts the plug-ins where Linux hosts look (in the installing user's home, or
# the folders given) and the standalone program into the prefix's bin folder.
set -euo pipefail
build="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

HOME="$scratch/home" cmake --install "$build" --prefix "$scratch/prefix" > /dev/null
for f in "$scratch/home/.vst3/Ruvo.vst3/Contents/x86_64-linux/Ruvo.so" \
         "$scratch/home/.clap/Ruvo.clap" \
         "$scratch/prefix/bin/Ruvo"; do
    [ -f "$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -x "$scratch/prefix/bin/Ruvo" ] || { echo "standalone program not executable"; exit 1; }
cmp -s "$scratch/home/.clap/Ruvo.clap" "$(find "$build" -path '*CLAP/Ruvo.clap' | head -n 1)" || { echo "Ruvo.clap differs"; exit 1; }
echo "install layout as documented"
