#!/usr/bin/env bash
# Builds self-contained binary wheels of plexa into dist/.
#
#   bash scripts/wheel.sh                  wheels for /usr/bin/python3 and pyenv's 3.12, 3.13
#   bash scripts/wheel.sh PYTHON...        wheels for these interpreters only
#
# The SDL stack the wheels carry is built here from Debian's source packages
# with only what plexa uses: codecs the SDL libraries carry themselves (stb
# image, nanosvg, miniz and a small JPEG writer; stb vorbis, dr_flac,
# dr_mp3), WEBP and Opus through their libraries, and every system backend
# (X11, Wayland, ALSA, PulseAudio, PipeWire, TIFF, MOD) loaded at run time by
# SDL only where the machine has it. harfbuzz is built without glib. Nothing
# GPL-only gets in: no fluidsynth, JBIG, JACK or readline. The build is
# cached under build/wheel/ keyed by the sources' versions and the recipe
# below. auditwheel then copies the libraries into each wheel; their licence
# texts and a table of them go into the wheel's dist-info/licenses/.
#
# Environment: PLEXA_WHEEL_DIR (work folder, default build/wheel),
# PLEXA_DIST (default dist), AUDITWHEEL (a command to use instead of an
# installed auditwheel or ../shared/tools/auditwheel).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${PLEXA_WHEEL_DIR:-$here/build/wheel}
dist=${PLEXA_DIST:-$here/dist}
jobs=$(nproc)
mkdir -p "$work" "$dist"

step() { echo "== wheel: $* ($SECONDS s)" >&2; }

# --- auditwheel: an installed one, else the unmodified source beside the
# repository (../shared/tools) or in the workplace's shared folder. Looked
# for first: without it the long build below would be for nothing.
find_auditwheel() {
    local tools
    if [ -n "${AUDITWHEEL:-}" ]; then
        read -r -a auditwheel <<<"$AUDITWHEEL"
        return 0
    fi
    if command -v auditwheel >/dev/null; then
        auditwheel=(auditwheel)
        return 0
    fi
    for tools in "$(cd "$here/.." && pwd)/shared/tools/auditwheel" /work/shared/tools/auditwheel; do
        if [ -d "$tools/src/auditwheel" ]; then
            auditwheel=(env PYTHONPATH="$tools/src" /usr/bin/python3 -m auditwheel)
            return 0
        fi
    done
    return 1
}
if ! find_auditwheel; then
    echo "no auditwheel: pip install auditwheel, or put its source in ../shared/tools/auditwheel" >&2
    exit 1
fi
# --auditwheel: only say whether one was found (the test command asks).
if [ "${1:-}" = "--auditwheel" ]; then
    echo "auditwheel: ${auditwheel[*]}" >&2
    exit 0
fi


bash "$here/scripts/setup.sh"

# Source package and the Debian package whose version it must match: the
# wheels carry the same releases the source build links against.
sources=(libsdl2:libsdl2-dev libsdl2-ttf:libsdl2-ttf-dev libsdl2-image:libsdl2-image-dev
         libsdl2-mixer:libsdl2-mixer-dev harfbuzz:libharfbuzz-dev)

# --- the recipe: every function from here to "end of recipe" keys the cache
build_sdl2() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR=lib -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST=OFF -DSDL_RPATH=OFF \
        -DSDL_X11_SHARED=ON -DSDL_WAYLAND_SHARED=ON -DSDL_WAYLAND_LIBDECOR_SHARED=ON \
        -DSDL_KMSDRM_SHARED=ON -DSDL_ALSA_SHARED=ON -DSDL_PULSEAUDIO_SHARED=ON \
        -DSDL_PIPEWIRE_SHARED=ON -DSDL_LIBSAMPLERATE_SHARED=ON \
        -DSDL_JACK=OFF -DSDL_SNDIO=OFF -DSDL_ESD=OFF -DSDL_ARTS=OFF -DSDL_NAS=OFF \
        -DSDL_FUSIONSOUND=OFF -DSDL_DIRECTFB=OFF -DSDL_RPI=OFF -DSDL_VIVANTE=OFF \
        -DSDL_HIDAPI_LIBUSB=OFF
}
build_harfbuzz() {
    meson setup "$2" "$1" --prefix="$prefix" --libdir=lib --buildtype=release \
        -Dglib=disabled -Dgobject=disabled -Dcairo=disabled -Dchafa=disabled -Dicu=disabled \
        -Dgraphite=disabled -Dgraphite2=disabled -Dfreetype=enabled -Dtests=disabled \
        -Dintrospection=disabled -Ddocs=disabled -Dbenchmark=disabled
}
build_sdl2_ttf() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PREFIX_PATH="$prefix" \
        -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF -DSDL2TTF_HARFBUZZ=ON
}
build_sdl2_image() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PREFIX_PATH="$prefix" \
        -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_DEPS_SHARED=ON \
        -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_WEBP=ON -DSDL2IMAGE_WEBP_SHARED=OFF \
        -DSDL2IMAGE_TIF=ON -DSDL2IMAGE_TIF_SHARED=ON -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF
}
build_sdl2_mixer() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PREFIX_PATH="$prefix" \
        -DSDL2MIXER_VENDORED=OFF -DSDL2MIXER_SAMPLES=OFF -DSDL2MIXER_DEPS_SHARED=ON \
        -DSDL2MIXER_CMD=OFF -DSDL2MIXER_VORBIS=STB \
        -DSDL2MIXER_FLAC_LIBFLAC=OFF -DSDL2MIXER_FLAC_DRFLAC=ON \
        -DSDL2MIXER_MP3_MPG123=OFF -DSDL2MIXER_MP3_DRMP3=ON \
        -DSDL2MIXER_OPUS=ON -DSDL2MIXER_OPUS_SHARED=OFF \
        -DSDL2MIXER_MOD_MODPLUG=ON -DSDL2MIXER_MOD_MODPLUG_SHARED=ON -DSDL2MIXER_MOD_XMP=OFF \
        -DSDL2MIXER_MIDI_FLUIDSYNTH=OFF -DSDL2MIXER_MIDI_TIMIDITY=ON
}
# end of recipe

# --- sources and cache key
versions=""
for entry in "${sources[@]}"; do
    version=$(dpkg-query -W -f '${source:Version}' "${entry#*:}")
    versions+="${entry%%:*}=$version "
done
key=$( { echo "$versions"; gcc --version | head -1
         declare -f build_sdl2 build_harfbuzz build_sdl2_ttf build_sdl2_image build_sdl2_mixer; } \
       | sha256sum | cut -c1-16)
prefix=$work/sdl-$key
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

# Debian's source packages through a private apt configuration: the
# system's own sources stay as they are.
fetch_sources() {
    local apt=$work/apt src=$1
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$src"
    local suite
    : >"$apt/sources.list"
    for suite in "debian bookworm" "debian bookworm-updates" "debian-security bookworm-security"; do
        echo "deb-src http://deb.debian.org/${suite% *} ${suite#* } main" >>"$apt/sources.list"
    done
    local opts=(-q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
                -o APT::Sandbox::User="$(id -un)")
    apt-get "${opts[@]}" update >&2
    # shellcheck disable=SC2086
    (cd "$src" && apt-get "${opts[@]}" source $versions >&2)
}

source_dir() { find "$1" -maxdepth 1 -type d -name "$2-[0-9]*" | head -1; }

if [ ! -f "$prefix/.done" ]; then
    step "building the SDL stack into $prefix ($versions)"
    # An interrupted build goes on where it stopped.
    src=$work/src-$key
    [ -f "$src/.fetched" ] || { rm -rf "$src"; fetch_sources "$src"; touch "$src/.fetched"; }
    for name in libsdl2 harfbuzz libsdl2-ttf libsdl2-image libsdl2-mixer; do
        [ -f "$prefix/.done-$name" ] && continue
        step "$name"
        dir=$(source_dir "$src" "$name")
        obj=$work/obj-$key/$name
        func=build_${name#lib}; func=${func//-/_}
        [ -f "$obj/.configured" ] || { "$func" "$dir" "$obj" >"$work/obj-$key.$name.log" 2>&1 || {
            tail -30 "$work/obj-$key.$name.log" >&2; exit 1; }; touch "$obj/.configured"; }
        if [ "$name" = harfbuzz ]; then
            # The shaping library only: its subsetter is not needed.
            meson compile -C "$obj" -j "$jobs" harfbuzz:shared_library >"$work/obj-$key.$name.build.log"
            mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/harfbuzz"
            find "$obj/src" -maxdepth 1 -name 'libharfbuzz.so*' ! -type d -exec cp -P {} "$prefix/lib/" \;
            cp "$dir"/src/hb.h "$dir"/src/hb-*.h "$prefix/include/harfbuzz/"
            cp "$obj"/src/hb-*.h "$prefix/include/harfbuzz/"  # generated ones win
            cp "$obj/meson-private/harfbuzz.pc" "$prefix/lib/pkgconfig/"
        else
            ninja -C "$obj" -j "$jobs" install >"$work/obj-$key.$name.build.log"
        fi
        # Licence files of the source, and Debian's record of every notice in it.
        mkdir -p "$prefix/licenses/$name"
        cp "$dir/debian/copyright" "$prefix/licenses/$name/copyright"
        for f in LICENSE.txt COPYING; do
            if [ -f "$dir/$f" ]; then cp "$dir/$f" "$prefix/licenses/$name/"; fi
        done
        touch "$prefix/.done-$name"
    done
    rm -rf "$work/obj-$key" "$work"/obj-"$key".*.log "$src"
    touch "$prefix/.done"
else
    step "SDL stack cached in $prefix"
fi

# Nothing the stack links may be one of the system libraries a slim machine
# lacks: those are loaded at run time.
for lib in "$prefix"/lib/lib*.so.*; do
    [ -L "$lib" ] && continue
    if readelf -d "$lib" | grep -E 'NEEDED.*(libX|libxcb|libwayland|libglib|libgobject|libpulse|libasound|libfluidsynth|libjbig|libjack|libreadline)'; then
        echo "$lib links a library it must load at run time" >&2
        exit 1
    fi
done

# Interpreters: the arguments, else the ones the test command uses.
find_python() {
    local root candidate
    root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
    for candidate in "$root"/versions/"$1".*/bin/python"$1"; do
        [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    return 1
}
pythons=("$@")
if [ ${#pythons[@]} -eq 0 ]; then
    pythons=(/usr/bin/python3)
    for version in 3.12 3.13; do
        python=$(find_python "$version") && pythons+=("$python")
    done
fi

# Debian's pure-Python build packages for interpreters other than Debian's
# own (meson 1.0 introspects with distutils, gone from 3.12: setuptools'
# copy stands in for it).
shim=$work/py-shim
rm -rf "$shim" && mkdir -p "$shim"
for p in mesonpy pyproject_metadata packaging tomli; do
    ln -s "/usr/lib/python3/dist-packages/$p" "$shim/$p"
done
ln -s /usr/lib/python3/dist-packages/setuptools/_distutils "$shim/distutils"

# --- licences of every library a wheel carries: Debian source package ->
# SPDX expression. A library missing here stops the build.
declare -A spdx=(
    [libsdl2]="Zlib" [libsdl2-ttf]="Zlib" [libsdl2-image]="Zlib" [libsdl2-mixer]="Zlib"
    [harfbuzz]="MIT-Modern-Variant" [freetype]="FTL OR GPL-2.0-or-later" [libpng1.6]="libpng-2.0"
    [zlib]="Zlib" [brotli]="MIT" [libwebp]="BSD-3-Clause" [opusfile]="BSD-3-Clause"
    [opus]="BSD-3-Clause" [libogg]="BSD-3-Clause" [bzip2]="bzip2-1.0.6"
)

# Adds the licence texts and the table to a built wheel's dist-info, as the
# metadata's License-File entries.
add_licences() {
    local wheel=$1 table=$2 texts=$3
    /usr/bin/python3 - "$wheel" "$table" "$texts" "$here" <<'EOF'
import base64, glob, hashlib, os, sys, tomllib, zipfile
wheel, table, texts, root = sys.argv[1:]
with zipfile.ZipFile(wheel) as z:
    items = [(i, z.read(i)) for i in z.infolist()]
distinfo = next(i.filename.split("/")[0] for i, _ in items if i.filename.endswith(".dist-info/METADATA"))
extra = {}
with open(os.path.join(root, "pyproject.toml"), "rb") as f:
    for pattern in tomllib.load(f)["project"].get("license-files", []):
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            extra[f"{distinfo}/licenses/{os.path.relpath(path, root)}"] = open(path, "rb").read()
for top, _, files in os.walk(texts):
    for f in sorted(files):
        path = os.path.join(top, f)
        extra[f"{distinfo}/licenses/{os.path.relpath(path, texts)}"] = open(path, "rb").read()
extra[f"{distinfo}/licenses/BUNDLED"] = open(table, "rb").read()
out, record = [], []
for info, data in items:
    name = info.filename
    if name == f"{distinfo}/RECORD" or name in extra:
        continue
    if name == f"{distinfo}/METADATA":
        head, sep, body = data.decode().partition("\n\n")
        lines = [l for l in head.split("\n") if not l.startswith("License-File:")]
        lines += [f"License-File: {n.split('/', 2)[2]}" for n in extra]
        data = ("\n".join(lines) + sep + body).encode()
        info = zipfile.ZipInfo(name, info.date_time)
    out.append((info, data))
for name, data in extra.items():
    out.append((zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data))
tmp = wheel + ".tmp"
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in out:
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        record.append(f"{info.filename},sha256={digest},{len(data)}")
    record.append(f"{distinfo}/RECORD,,")
    z.writestr(f"{distinfo}/RECORD", "\n".join(record) + "\n")
os.replace(tmp, wheel)
EOF
}

# Where a bundled library came from (its file name, as auditwheel found it):
# this stack's source package, or the Debian source package of the system file.
system_file() {
    local dir
    for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib /lib; do
        [ -e "$dir/$1" ] && { echo "$dir/$1"; return 0; }
    done
    return 1
}
binary_package() {
    local path
    path=$(system_file "$1") || return 1
    dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1 || true
}
origin() {
    local name=$1 pkg
    case $name in
        libSDL2-2.0.*) echo libsdl2; return ;;
        libSDL2_ttf*) echo libsdl2-ttf; return ;;
        libSDL2_image*) echo libsdl2-image; return ;;
        libSDL2_mixer*) echo libsdl2-mixer; return ;;
        libharfbuzz*) echo harfbuzz; return ;;
    esac
    pkg=$(binary_package "$name") && [ -n "$pkg" ] || { echo "?"; return; }
    dpkg-query -W -f '${source:Package}' "$pkg"
}
copyright_of() { echo "/usr/share/doc/$(binary_package "$1")/copyright"; }

for python in "${pythons[@]}"; do
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    step "plexa wheel for $python ($version)"
    raw=$work/raw-$version
    rm -rf "$raw"
    PYTHONPATH=$shim "$python" -m pip wheel --no-build-isolation --no-deps --no-index --quiet \
        -w "$raw" "$here" >&2
    wheel=$(ls "$raw"/plexa-*.whl)

    step "auditwheel repair ($version)"
    "${auditwheel[@]}" repair -w "$raw/repaired" "$wheel" >"$raw/repair.log" 2>&1 || {
        cat "$raw/repair.log" >&2; exit 1; }
    repaired=$(ls "$raw"/repaired/plexa-*.whl)

    # The libraries auditwheel copied in, their licences and texts.
    step "licences ($version)"
    texts=$raw/licenses table=$raw/BUNDLED
    mkdir -p "$texts" "$raw/unpacked"
    (cd "$raw/unpacked" && /usr/bin/python3 -m zipfile -e "$repaired" .)
    {
        echo "# library file (bundled name less auditwheel's hash)  licence (SPDX)  Debian source package"
        for so in "$raw"/unpacked/plexa.libs/*; do
            soname=$(basename "$so" | sed -E 's/-[0-9a-f]{8}\././')
            package=$(origin "$soname")
            licence=${spdx[$package]:-}
            if [ -z "$licence" ]; then
                echo "$soname comes from '$package', whose licence is not listed in scripts/wheel.sh" >&2
                exit 1
            fi
            printf '%-26s %-26s %s\n' "$soname" "$licence" "$package"
            mkdir -p "$texts/$package"
            if [ -d "$prefix/licenses/$package" ]; then
                cp "$prefix/licenses/$package"/* "$texts/$package/"
            else
                cp "$(copyright_of "$soname")" "$texts/$package/copyright"
            fi
        done
    } >"$table"
    # Compiled in from static libraries and headers.
    for package in libagg-dev libhwy-dev; do
        mkdir -p "$texts/${package%-dev}"
        cp "/usr/share/doc/$package/copyright" "$texts/${package%-dev}/copyright"
    done
    # Debian's records name the common licences (Apache, LGPL, ...) by their
    # path on a Debian system; their texts ship too.
    for common in $(grep -rhoE '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9]' "$texts" | sort -u); do
        if [ -f "$common" ]; then
            mkdir -p "$texts/common-licenses"
            cp "$common" "$texts/common-licenses/"
        fi
    done
    echo "# compiled into the extension modules: agg (BSD-3-Clause), highway (Apache-2.0)" >>"$table"
    cat "$table" >&2
    add_licences "$repaired" "$table" "$texts"
    rm -f "$dist"/plexa-*-cp"${version/./}"-*.whl
    mv "$repaired" "$dist/"
    echo "$dist/$(basename "$repaired"): $(du -k "$dist/$(basename "$repaired")" | cut -f1) KiB" >&2
done
ls -l "$dist" >&2
