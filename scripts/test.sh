#!/usr/bin/env bash
# Installs what is missing, builds plexa as a wheel and runs the whole test
# suite on Debian's Python 3.11 and, built again for each, on the Python 3.12
# and 3.13 found under pyenv; installs the 3.11 wheel into a fresh virtual
# environment for a smoke test; builds a self-contained wheel (scripts/wheel.sh)
# and runs a smoke test of it in a fresh environment of another interpreter
# with the system's SDL, media, X11 and glib libraries hidden; runs the
# benchmark once in its quick mode;
# then builds with AddressSanitizer +
# UndefinedBehaviorSanitizer and runs the suite against that, and once more
# under valgrind (both on 3.11 only), with soak, fuzz and stress runs on
# the sanitizer build. Any failure or report fails the run.
# Every stage prints its wall time; a summary closes the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${PLEXA_TEST_DIR:-$here/build/test}
mkdir -p "$work"

timings=()
stage_name="" stage_start=0
stage() {
    stage_end
    stage_name=$1 stage_start=$SECONDS
    echo "== $stage_name" >&2
}
stage_end() {
    if [ -n "$stage_name" ]; then
        local took=$((SECONDS - stage_start))
        echo "   ($stage_name: ${took} s)" >&2
        timings+=("$(printf '%6d s  %s' "$took" "$stage_name")")
    fi
    stage_name=""
}

stage "setup"
bash "$here/scripts/setup.sh"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Every extension exports its initialiser and nothing else.
check_exports() {
    local venv=$1 bad=0 so name symbols
    for so in "$("$venv/bin/python" -P -c 'import plexa, os; print(os.path.dirname(plexa.__file__))')"/*.so; do
        name=$(basename "$so"); name=${name%%.*}
        symbols=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
        if [ "$symbols" != "PyInit_$name " ]; then
            echo "$so exports: $symbols" >&2
            bad=1
        fi
    done
    return $bad
}

# -P keeps the source tree's plexa/ folder off sys.path: tests import the
# installed package.
run_suite() {
    local venv=$1; shift
    (cd "$work" && "$@" "$venv/bin/python" -P -m pytest -q -p no:cacheprovider "$here/tests")
}

# Builds a wheel offline with the venv's interpreter and installs it there.
build_and_install_wheel() {
    local venv=$1 wheels=$2
    rm -rf "$wheels"
    "$venv/bin/python" -m pip wheel --no-build-isolation --no-deps --no-index --quiet \
        -w "$wheels" "$here" >&2
    "$venv/bin/python" -m pip install --no-deps --no-index --quiet --force-reinstall \
        "$wheels"/plexa-*.whl >&2
}

# The blend kernels' own test, every dispatch target against the scalar
# reference, built apart from the wheel: build folder, meson options, then
# what to run it under.
kernels_test() {
    local build=$1 options=$2; shift 2
    [ -f "$build/build.ninja" ] || meson setup "$build" "$here" --buildtype=debugoptimized \
        -Dmodules=base $options >/dev/null
    meson compile -C "$build" kernels_test >/dev/null
    "$@" "$build/src/kernels/kernels_test"
}

stage "kernels test (every dispatch target)"
kernels_test "$work/kernels-plain" ""

stage "build wheel (Python 3.11)"
[ -x "$work/venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$work/venv"
build_and_install_wheel "$work/venv" "$work/wheels-3.11"
check_exports "$work/venv"

stage "suite (Python 3.11)"
run_suite "$work/venv"

stage "documentation (Sphinx, warnings are errors)"
# The html build, its doctest blocks run against the installed package, and
# a check that every public name has its entry.
(cd "$work" && rm -rf docs && \
    "$work/venv/bin/python" -P -m sphinx -q -W --keep-going -b html "$here/docs" docs/html && \
    "$work/venv/bin/python" -P -m sphinx -q -W --keep-going -b doctest "$here/docs" docs/doctest && \
    "$work/venv/bin/python" -P "$here/docs/check_coverage.py" docs/html/objects.inv)

stage "benchmark, quick mode (Python 3.11)"
# About a minute; run once so it cannot rot. Figures only: its timings fail nothing.
PLEXA_PYTHON="$work/venv/bin/python" PLEXA_BENCH_DIR="$work/bench" \
    bash "$here/benchmarks/run.sh" --quick --json "$work/bench/quick.json" >&2

# An interpreter of pyenv by its minor version.
find_python() {
    local version=$1 root candidate
    root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
    for candidate in "$root"/versions/"$version".*/bin/python"$version"; do
        [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    return 1
}

stage "wheel smoke test (fresh environment)"
rm -rf "$work/venv-wheel" "$work/smoke" && mkdir -p "$work/smoke"
/usr/bin/python3 -m venv --system-site-packages "$work/venv-wheel"
"$work/venv-wheel/bin/python" -m pip install --no-deps --no-index --quiet "$work/wheels-3.11"/plexa-*.whl >&2
(cd "$work/smoke" && "$work/venv-wheel/bin/python" -P -m plexa && \
    "$work/venv-wheel/bin/python" -P "$here/scripts/wheel_smoke.py")

stage "self-contained wheel (own SDL build, auditwheel, system libraries hidden)"
# One wheel, built by scripts/wheel.sh with its own SDL stack, installed into
# a fresh environment of another interpreter of the same minor version
# (pyenv's 3.11 for Debian's), or of pyenv's 3.12 for a 3.12 wheel, where
# there is no such pair; run in a mount namespace where the system's SDL,
# image, sound, font, X11 and glib libraries are empty files.
# With an empty cache: about 640 CPU-seconds (some 6 minutes on 2 idle cores).
if target=$(find_python 3.11); then
    builder=/usr/bin/python3
elif target=$(find_python 3.12); then
    builder=$target
else
    target=/usr/bin/python3 builder=/usr/bin/python3
fi
slim=$work/slim
rm -rf "$slim" && mkdir -p "$slim/fixtures" "$slim/out"
if ! bash "$here/scripts/wheel.sh" --auditwheel; then
    # Without auditwheel (not installed, and no copy of its source beside the
    # repository) no self-contained wheel can be made: say so and go on.
    echo "== self-contained wheel stage SKIPPED: no auditwheel on this machine" >&2
else
PLEXA_DIST="$slim/dist" bash "$here/scripts/wheel.sh" "$builder"
ls -l "$slim/dist" >&2
# Fixtures made with the system's tools, before they are hidden.
/usr/bin/python3 - "$slim/fixtures" <<'EOF'
import sys
from PIL import Image
for ext in ("webp", "gif"):
    Image.new("RGB", (16, 8), (0, 255, 0)).save(f"{sys.argv[1]}/image.{ext}", lossless=True)
EOF
(cd "$slim/fixtures" && sox -q -n -r 48000 -c 2 -b 16 tone.wav synth 0.3 sine 440 vol 0.5 && \
    sox -q tone.wav tone.ogg && sox -q tone.wav tone.flac && sox -q tone.wav tone.mp3 && \
    opusenc --quiet tone.wav tone.opus)
"$target" -m venv "$slim/venv"
"$slim/venv/bin/python" -m pip install --no-deps --no-index --quiet "$slim/dist"/plexa-*.whl >&2
hidden=()
for pattern in 'libSDL2*' 'libfreetype*' 'libharfbuzz*' 'libgraphite2*' 'libbrotli*' 'libfontconfig*' \
        'libpng16*' 'libjpeg*' 'libturbojpeg*' 'libwebp*' 'libsharpyuv*' 'libtiff*' 'libjbig*' \
        'libLerc*' 'libdeflate*' 'libgif*' 'libavif*' 'libjxl*' 'libasound*' 'libpulse*' 'libsndfile*' \
        'libopus*' 'libogg*' 'libvorbis*' 'libFLAC*' 'libmpg123*' 'libmodplug*' 'libfluidsynth*' \
        'libsamplerate*' 'libjack*' 'libxmp*' 'libreadline*' 'libdb-*' 'libX*' 'libxcb*' \
        'libxkbcommon*' 'libwayland*' 'libdecor*' 'libglib-2.0*' 'libgobject-2.0*' 'libgio-2.0*' \
        'libgmodule-2.0*' 'libgthread-2.0*'; do
    for f in /usr/lib/x86_64-linux-gnu/$pattern; do
        [ -f "$f" ] && [ ! -L "$f" ] && hidden+=("$f")
    done
done
echo "hiding ${#hidden[@]} system libraries" >&2
unshare=(unshare -m)
[ "$(id -u)" -eq 0 ] || unshare=(unshare -rm)
(cd "$slim/out" && "${unshare[@]}" bash -c '
    for f in "${@:5}"; do mount --bind /dev/null "$f"; done
    exec "$1" -P "$2" "$3" "$4"' bash "$slim/venv/bin/python" \
    "$here/scripts/wheel_isolated_smoke.py" "$slim/fixtures" "$slim/out" "${hidden[@]}")
fi

# Python 3.12 and 3.13: pyenv's interpreters carry no numpy, Pillow or
# PySDL2 (tests needing them skip). Debian's pure-Python test and build
# packages reach them through a folder of links, not through Debian's whole
# dist-packages, whose compiled modules are built for 3.11 only. Meson 1.0
# introspects the interpreter with distutils, gone from 3.12: setuptools'
# copy stands in for it.
shim="$work/py-shim"
make_shim() {
    local dist=/usr/lib/python3/dist-packages p
    rm -rf "$shim" && mkdir -p "$shim"
    for p in pytest _pytest pluggy iniconfig packaging py py.py attr attrs hypothesis \
             sortedcontainers mesonpy pyproject_metadata tomli; do
        [ -e "$dist/$p" ] || { echo "missing $dist/$p" >&2; return 1; }
        ln -s "$dist/$p" "$shim/$p"
    done
    ln -s "$dist/setuptools/_distutils" "$shim/distutils"
}

make_shim
pythons="3.11"
for version in 3.12 3.13; do
    if ! python=$(find_python "$version"); then
        echo "== Python $version not found under pyenv: its stages are skipped" >&2
        continue
    fi
    pythons+=", $version"
    venv="$work/venv-$version"
    stage "build wheel (Python $version)"
    [ -x "$venv/bin/python" ] || "$python" -m venv "$venv"
    PYTHONPATH="$shim" build_and_install_wheel "$venv" "$work/wheels-$version"
    check_exports "$venv"
    (cd "$work" && "$venv/bin/python" -P -m plexa)
    stage "suite (Python $version)"
    # The compile check is the same on every interpreter: 3.11 ran it.
    run_suite "$venv" env PYTHONPATH="$shim" \
        PYTEST_ADDOPTS="-k 'not compile_against' -W ignore::DeprecationWarning:_pytest.assertion.rewrite"
done

if [ -n "${PLEXA_SKIP_MEMCHECK:-}" ]; then
    # Development shortcut; CI always runs the two stages below.
    stage_end
    printf '%s\n' "${timings[@]}" >&2
    echo "passed (suites on Python $pythons, wheel smoke test); sanitizer and valgrind skipped" >&2
    exit 0
fi

stage "sanitizer build (Python 3.11)"
bash "$here/scripts/install.sh" "$work/venv-asan" "-Db_sanitize=address,undefined"
check_exports "$work/venv-asan"

stage "sanitizer suite (Python 3.11)"
logs="$work/sanitizer-logs"
rm -rf "$logs" && mkdir -p "$logs"
runtime="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
# Leak detection at exit stays off: the interpreter itself does not free
# everything it allocated when it exits. Reports go to files so that those
# of subprocesses count too; PYTHONMALLOC=malloc lets ASan see Python objects.
run_suite "$work/venv-asan" env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$logs"/* >&2
    exit 1
fi

stage "kernels test (sanitizer build)"
# The plain stage ran the whole exhaustive part; here it is thinned.
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" PLEXA_KERNELS_QUICK=1 \
    kernels_test "$work/kernels-asan" "-Db_sanitize=address,undefined"

stage "hardening runs: soak, fuzz, stress (sanitizer build, Python 3.11)"
# About 8 minutes on 2 cores: the soak ~4, the fuzz a fixed 150 s, the stress
# under a minute. A small quarantine keeps freed memory from counting as
# growth in the soak's and the stress run's RSS figures.
hardening() {
    (cd "$work" && env LD_PRELOAD="$runtime" PYTHONMALLOC=malloc \
        ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=4:log_path=$logs/asan" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan" \
        "$work/venv-asan/bin/python" -P "$here/tests/hardening/$1" "${@:2}")
}
hardening soak.py
hardening fuzz.py --seconds 150 --out "$work/fuzz-crashes"
hardening stress.py
if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports:" >&2
    cat "$logs"/* >&2
    exit 1
fi

stage "valgrind suite (plain build, Python 3.11)"
vglogs="$work/valgrind-logs"
rm -rf "$vglogs" && mkdir -p "$vglogs"
# Valgrind emulates no AVX-512: the kernels run there on every other target,
# with the exhaustive part thinned.
PLEXA_KERNELS_QUICK=1 kernels_test "$work/kernels-plain" "" \
    valgrind -q --error-exitcode=99 --log-file="$vglogs/kernels.%p.log"
# The compile check, the hostile-argument sweep and the known-crash
# reproductions run their work in child processes, which valgrind does not
# trace: they gain nothing from this run.
run_suite "$work/venv" env PYTHONMALLOC=malloc PYTEST_ADDOPTS="-k 'not compile_against and not hostile_arguments and not sdl_images_own'" \
    valgrind -q --fair-sched=yes --error-exitcode=99 \
    --suppressions=/usr/lib/valgrind/python3.supp --log-file="$vglogs/vg.%p.log"
if [ -n "$(find "$vglogs" -type f -size +0)" ]; then
    echo "valgrind reports:" >&2
    cat "$vglogs"/* >&2
    exit 1
fi
stage_end

echo "stage times:" >&2
printf '%s\n' "${timings[@]}" >&2
echo "all tests passed (suites on Python $pythons, wheel smoke test, sanitizer and valgrind runs)" >&2
