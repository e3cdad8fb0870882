#!/usr/bin/env bash
# Installs what is missing, builds plexa and runs the demo.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
venv=${PLEXA_DEMO_VENV:-$here/build/demo-venv}
bash "$here/scripts/setup.sh"
bash "$here/scripts/install.sh" "$venv"
# Headless machines have no display: SDL's dummy video driver then.
[ -n "${DISPLAY:-}" ] || export SDL_VIDEODRIVER=dummy
cd "$venv" && exec "$venv/bin/python" -P "$here/examples/demo.py"
