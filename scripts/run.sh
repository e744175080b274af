#!/usr/bin/env bash
# Installs what is missing, builds the standalone program and the local stand-in service,
# starts the stand-in on 127.0.0.1 and then the program pointed at it.
#   KELVARON_SERVICE_URL  set it to use another service (the stand-in is then not started);
#                         set it to the production address to use the real service.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVARON_BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target Kelvaron_Standalone Kelvaron_VST3 kelvaron-standin

standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${KELVARON_SERVICE_URL:-}" ]; then
    port="${KELVARON_STANDIN_PORT:-8787}"
    "$BUILD/service/kelvaron-standin" --port "$port" &
    standin_pid=$!
    export KELVARON_SERVICE_URL="http://127.0.0.1:$port"
    sleep 1
fi

echo "[run] service: $KELVARON_SERVICE_URL"
app="$BUILD/Kelvaron_artefacts/Release/Standalone/Kelvaron"
if [ -n "${DISPLAY:-}" ]; then
    "$app"
else
    echo "[run] no DISPLAY: starting the program under a virtual display (xvfb-run)"
    xvfb-run -a -s "-screen 0 1280x1024x24" "$app"
fi
