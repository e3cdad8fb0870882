#!/usr/bin/env bash
# Installs what building and testing plexa needs on Debian 12, if missing.
set -euo pipefail

packages=(
    gcc g++ pkg-config meson ninja-build binutils
    python3 python3-dev python3-venv python3-pip python3-mesonpy python3-setuptools
    libsdl2-dev libsdl2-ttf-dev libsdl2-image-dev libsdl2-mixer-dev libx11-dev libxext-dev libagg-dev libhwy-dev
    libsdl2-gfx-dev libcairo2-dev
    python3-pytest python3-numpy python3-pil python3-sdl2 python3-hypothesis python3-mypy python3-sphinx
    fonts-dejavu-core xvfb xdotool x11-apps x11-utils openbox valgrind
    sox libsox-fmt-all opus-tools flac vorbis-tools
    dpkg-dev cmake patchelf python3-pyelftools libharfbuzz-dev libwebp-dev libopusfile-dev
    libtiff-dev libmodplug-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -q >&2
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >&2
