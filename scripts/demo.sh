#!/usr/bin/env bash
# Installs what is missing, builds plexa and runs the showcase: what plexa
# runs on (python -m plexa), then the specimen, gallery and round-trip PNGs
# in ./showcase-out, then, with a display, the playable example.
# A second run with unchanged sources reuses the installed build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
venv=${PLEXA_DEMO_VENV:-$here/build/demo-venv}
started=$SECONDS

say() { printf '[demo] %s\n' "$*"; }
took() { printf '[demo]   done in %d s\n' $((SECONDS - $1)); }

say "1/4 Debian packages (apt-get only for what is missing)"
t=$SECONDS
bash "$here/scripts/setup.sh"
took "$t"

# What goes into the package: its hash, with the interpreter's version, is
# stamped into the venv after a good install.
source_hash() {
    (cd "$here" && {
        /usr/bin/python3 --version
        find meson.build meson_options.txt pyproject.toml src include plexa tools \
            -type f ! -name '*.pyc' -print0 | sort -z | xargs -0 sha256sum
    } | sha256sum | cut -d' ' -f1)
}
stamp=$venv/.plexa-source-hash
hash=$(source_hash)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$hash" ] && [ -x "$venv/bin/python" ] \
        && "$venv/bin/python" -P -c "import plexa.surface" 2>/dev/null; then
    say "2/4 build: sources unchanged since the last install, reusing $venv"
else
    say "2/4 build and install into $venv (a first build takes a few minutes)"
    t=$SECONDS
    mkdir -p "$venv"
    rm -f "$stamp"
    log=$venv/install.log
    PLEXA_INSTALL_VERBOSE=1 bash "$here/scripts/install.sh" "$venv" >"$log" 2>&1 &
    pid=$!
    # One line every 10 s: the compiler's progress as ninja counts it.
    ticks=0
    while kill -0 "$pid" 2>/dev/null; do
        sleep 1
        ticks=$((ticks + 1))
        if [ $((ticks % 10)) -eq 0 ] && kill -0 "$pid" 2>/dev/null; then
            step=$(grep -aoE '\[[0-9]+/[0-9]+\]' "$log" | tail -n 1 || true)
            say "  building: ${step:-configuring} ($((SECONDS - t)) s)"
        fi
    done
    if ! wait "$pid"; then
        tail -n 40 "$log" >&2
        say "the build failed; its whole log is $log" >&2
        exit 1
    fi
    echo "$hash" >"$stamp"
    took "$t"
fi

# Headless machines have no display: SDL's dummy video driver then.
[ -n "${DISPLAY:-}" ] || export SDL_VIDEODRIVER=dummy
out=${PLEXA_SHOWCASE_OUT:-$PWD/showcase-out}
say "3/4 what plexa runs on (python -m plexa)"
# -P: the installed package, never the source folder's plexa/.
"$venv/bin/python" -P -m plexa
say "4/4 the showcase ($((SECONDS - started)) s so far)"
exec "$venv/bin/python" -P "$here/examples/showcase.py" --out "$out"
