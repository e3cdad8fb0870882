#!/usr/bin/env bash
# Installs what is missing, builds plexa twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs the whole test
# suite against each build, and the benchmark once in its quick mode. Any
# failure or sanitizer report fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${PLEXA_TEST_DIR:-$here/build/test}
mkdir -p "$work"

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

echo "== plain build" >&2
bash "$here/scripts/install.sh" "$work/venv"
check_exports "$work/venv"
run_suite "$work/venv"

echo "== benchmark, quick mode (about a minute; figures only, no thresholds)" >&2
# Run once so it cannot rot; its timings fail nothing.
PLEXA_PYTHON="$work/venv/bin/python" PLEXA_BENCH_DIR="$work/bench" \
    bash "$here/benchmarks/run.sh" --quick --json "$work/bench/quick.json" >&2

echo "== sanitizer build" >&2
bash "$here/scripts/install.sh" "$work/venv-asan" "-Db_sanitize=address,undefined"
check_exports "$work/venv-asan"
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
echo "== hardening runs: soak, fuzz, stress (sanitizer build)" >&2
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
echo "== valgrind (plain build)" >&2
vglogs="$work/valgrind-logs"
rm -rf "$vglogs" && mkdir -p "$vglogs"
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
echo "all tests passed (plain, sanitizer and valgrind runs)" >&2
