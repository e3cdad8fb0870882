#!/usr/bin/env bash
# Builds the C comparison program and runs the benchmark table.
# Usage: benchmarks/run.sh [--quick] [--json OUT] [--rounds N]
# PLEXA_PYTHON names a Python that already imports plexa; without it the
# package is built and installed into a virtual environment under
# PLEXA_BENCH_DIR (default build/bench), as scripts/install.sh does.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${PLEXA_BENCH_DIR:-$here/build/bench}
mkdir -p "$work"

bash "$here/scripts/setup.sh"

rawc=$work/rawc
# The kernel library's sources, as src/kernels/meson.build lists them.
kernels=("$here/src/kernels/reference.cpp" "$here/src/kernels/resample.cpp"
         "$here/src/kernels/resample_vector.cpp" "$here/src/kernels/vector.cpp")
stale=0
for f in "$here/benchmarks/rawc.cpp" "${kernels[@]}" "$here/include/plexa/kernels.hpp" \
         "$here/include/plexa/resample.hpp" "$here/src/kernels/walk.hpp"; do
    [ "$f" -nt "$rawc" ] && stale=1
done
if [ ! -x "$rawc" ] || [ $stale = 1 ]; then
    # The C side links plexa's blend kernels too, to time them per target.
    # shellcheck disable=SC2046
    g++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$rawc" "$here/benchmarks/rawc.cpp" \
        "${kernels[@]}" -I"$here/include" -I"$here/src/kernels" \
        $(pkg-config --cflags --libs sdl2 SDL2_ttf SDL2_image SDL2_mixer SDL2_gfx cairo) $(pkg-config --cflags libhwy)
fi

python=${PLEXA_PYTHON:-}
if [ -z "$python" ]; then
    bash "$here/scripts/install.sh" "$work/venv" "--buildtype=release"
    python=$work/venv/bin/python
fi

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# -P and a neutral folder: the installed package, not the source folder.
cd "$work"
exec "$python" -P "$here/benchmarks/bench.py" --rawc "$rawc" "$@"
