#!/usr/bin/env bash
# Checks the units that ruvo_simd_kernels builds for AVX2 and AVX-512F: every weak symbol they
# define must name its unit's instruction set. The linker keeps one copy of each weak symbol for
# the whole program, so an inline function of no instruction set of its own, emitted there,
# could hand code for AVX to a processor without it.
# Usage: check-simd-symbols.sh <nm> <object files>... (CMake lists, separated by ';', are split)
set -euo pipefail
nm=$1
shift
objects=()
for list in "$@"; do
    IFS=';' read -r -a part <<< "$list"
    objects+=("${part[@]}")
done
status=0
units=0
for arch in avx2 avx512f; do
    for object in "${objects[@]}"; do
        case "$object" in
            *."$arch".cpp.o | *."$arch".cpp.obj) ;;
            *) continue ;;
        esac
        units=$((units + 1))
        # W/V: weak functions and objects, u: unique globals (static locals of inline functions).
        bad=$("$nm" -C --defined-only "$object" | awk '$2 ~ /^[WVvwu]$/ { $1 = ""; $2 = ""; sub (/^  /, ""); print }' \
            | grep -v -e "$arch" -e '^DW\.ref\.__gxx_personality_v0$' || true)
        if [ -n "$bad" ]; then
            echo "$object defines weak symbols of no instruction set ($arch unit):"
            echo "$bad" | sed 's/^/    /'
            status=1
        fi
    done
done
if [ "$units" -eq 0 ]; then
    echo "no AVX2 or AVX-512F units among the objects given"
    exit 1
fi
echo "$units units checked"
exit "$status"
