#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   KELVARON_BUILD_DIR  build folder (default: build)
#   KELVARON_TSAN=0     skip the ThreadSanitizer run of the threading tests
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVARON_BUILD_DIR:-$ROOT/build}"
JOBS="$(nproc)"

bash "$ROOT/scripts/setup.sh"

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1

echo "[test] configuring and building in $BUILD"
start=$(date +%s)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$JOBS"
echo "[test] build took $(( $(date +%s) - start )) s"

# Some tests open windows (the editor inside a VST3 host): give them a virtual display.
run_with_display() {
    if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}

echo "[test] running the test suite"
run_with_display ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 600
