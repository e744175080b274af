#!/usr/bin/env bash
# Installs what is missing, builds the standalone program, the plug-in and the local stand-in
# service, then starts the stand-in on 127.0.0.1 and the program pointed at it (scripts/launch.sh).
#
#   bash scripts/run.sh [--fresh]
#     --fresh               forget the stand-in's data (demo password, sessions, projects, issue
#                           states, uploads) and start it afresh
#   KELVARON_SERVICE_URL    set it to use another service (the stand-in is then not started);
#                           set it to the production address to use the real service
#   KELVARON_STANDIN_PORT   port of the stand-in (default 8787)
#   KELVARON_BUILD_DIR      build folder (default: build)
#
# The stand-in keeps its data in <build>/standin-data, so a restart keeps a signed-in program
# signed in, and writes its request log to <build>/standin.log.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVARON_BUILD_DIR:-$ROOT/build}"

for arg in "$@"; do
    case "$arg" in
        --fresh) ;;
        -h|--help) sed -n '2,14s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        *) echo "[run] unknown argument: $arg (see --help)" >&2; exit 2 ;;
    esac
done

bash "$ROOT/scripts/setup.sh"
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target Kelvaron_Standalone Kelvaron_VST3 kelvaron-standin

exec bash "$ROOT/scripts/launch.sh" "$BUILD" "$@"
