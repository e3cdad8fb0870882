#!/usr/bin/env bash
# Installs what is missing, builds plexa and runs the showcase: what plexa
# runs on (python -m plexa), then the specimen, gallery and round-trip PNGs
# in ./showcase-out, then, with a display, the playable example.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
venv=${PLEXA_DEMO_VENV:-$here/build/demo-venv}
bash "$here/scripts/setup.sh"
bash "$here/scripts/install.sh" "$venv"
# Headless machines have no display: SDL's dummy video driver then.
[ -n "${DISPLAY:-}" ] || export SDL_VIDEODRIVER=dummy
out=${PLEXA_SHOWCASE_OUT:-$PWD/showcase-out}
# -P: the installed package, never the source folder's plexa/.
"$venv/bin/python" -P -m plexa
exec "$venv/bin/python" -P "$here/examples/showcase.py" --out "$out"
