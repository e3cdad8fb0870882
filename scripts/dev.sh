#!/usr/bin/env bash
# Fast rebuild loop: compiles into a build folder and stages an importable
# package there, without pip. Usage:
#   scripts/dev.sh [builddir] [extra meson setup args...]
#   PYTHONPATH=<builddir>/stage /usr/bin/python3 -P -m pytest tests
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$here/build/dev}")
shift || true
stage=$build/stage
if [ ! -f "$build/build.ninja" ]; then
    meson setup "$build" "$here" --buildtype=debugoptimized \
        -Dpython.platlibdir="$stage" -Dpython.purelibdir="$stage" "$@" | tail -3 >&2
else
    meson configure "$build" -Dpython.platlibdir="$stage" -Dpython.purelibdir="$stage" "$@" >/dev/null
fi
meson compile -C "$build" >&2
meson install -C "$build" --quiet >/dev/null
echo "$stage"
