#!/usr/bin/env bash
# Builds and installs plexa into a virtual environment on Debian's own
# python3 (whose site packages hold numpy, Pillow and pytest).
# Usage: scripts/install.sh VENV [extra meson setup args as one string]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
venv=$1
setup_args=${2:-}

if [ ! -x "$venv/bin/python" ]; then
    /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
args=(--no-build-isolation --no-deps --no-index --force-reinstall)
# PLEXA_INSTALL_VERBOSE=1: the build's own output (ninja's [n/N] lines), for
# callers that show progress.
if [ -n "${PLEXA_INSTALL_VERBOSE:-}" ]; then args+=(-v); else args+=(--quiet); fi
if [ -n "$setup_args" ]; then
    # Debian's pip 23 keeps only the last of repeated keys: one value.
    args+=("--config-settings=setup-args=$setup_args")
fi
"$venv/bin/python" -m pip install "${args[@]}" "$here" >&2
