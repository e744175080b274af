#!/usr/bin/env bash
# Starts the local stand-in service and the standalone program of a finished build (see run.sh,
# which builds first and then comes here).
#
#   bash scripts/launch.sh BUILD-FOLDER [--fresh]
set -euo pipefail

BUILD="${1:?usage: launch.sh BUILD-FOLDER [--fresh]}"
shift
fresh=0
for arg in "$@"; do
    case "$arg" in
        --fresh) fresh=1 ;;
        *) echo "[run] unknown argument: $arg" >&2; exit 2 ;;
    esac
done

standin_pid=""
# Waits for the stand-in to end, so that its port is free again when this command returns.
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { printf '[run] %s\n' "$@" >&2; exit 1; }

account=()
if [ -z "${KELVARON_SERVICE_URL:-}" ]; then
    port="${KELVARON_STANDIN_PORT:-8787}"
    data="$BUILD/standin-data"
    log="$BUILD/standin.log"
    url="http://127.0.0.1:$port"

    if [ "$fresh" = 1 ] && [ -d "$data" ]; then
        echo "[run] --fresh: removing the stand-in's data in $data"
        rm -rf "$data"
    fi

    "$BUILD/service/kelvaron-standin" --port "$port" --data "$data" >"$log" 2>&1 &
    standin_pid=$!

    # Ready once it has printed its account (it does so only after it listens) and answers a
    # request without a session the way the service does.
    ready=0
    for _ in $(seq 1 150); do
        if ! kill -0 "$standin_pid" 2>/dev/null; then
            standin_pid=""
            if grep -q "cannot listen" "$log"; then
                fail "port $port on 127.0.0.1 is taken (another stand-in or another program listens there)." \
                     "Stop that program, or use another port: KELVARON_STANDIN_PORT=8788 bash scripts/run.sh"
            fi
            fail "the stand-in stopped at once; its output is in $log:" "$(tail -n 5 "$log")"
        fi
        if grep -q '^  password:' "$log" \
           && [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url/api/users/profile" || true)" = 401 ]; then
            ready=1
            break
        fi
        sleep 0.1
    done
    [ "$ready" = 1 ] || fail "the stand-in did not answer on $url within 15 s; its output is in $log"

    export KELVARON_SERVICE_URL="$url"
    account=("sign in with:  $(sed -n 's/^  sign in: *//p' "$log" | head -n 1)"
             "password:      $(sed -n 's/^  password: *//p' "$log" | head -n 1)")
    echo "[run] stand-in service: $url (data kept in $data; --fresh starts afresh)"
    echo "[run] its request log:  $log"
    grep "is not readable" "$log" | sed 's/^/[run] /' || true
else
    echo "[run] service: $KELVARON_SERVICE_URL"
fi

cat <<'EOF'
[run] The standalone program cannot print: its transport never plays, so an armed print never
[run] starts. Sign in, pick a project and review its issues here; to print and upload, load the
[run] plug-in in a DAW (README, "Printing in a DAW").
[run] The program signs in again to the service it was signed in to last; to switch services,
[run] sign out in the program first.
EOF

app=("$BUILD/Kelvaron_artefacts/Release/Standalone/Kelvaron")
if [ -z "${DISPLAY:-}" ]; then
    echo "[run] no DISPLAY: starting the program under a virtual display (xvfb-run)"
    app=(xvfb-run -a -s "-screen 0 1280x1024x24" "${app[@]}")
fi

# The account comes last, right before the window, where it is easy to find.
for line in "${account[@]}"; do echo "[run] $line"; done
"${app[@]}"
