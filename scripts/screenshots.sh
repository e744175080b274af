#!/usr/bin/env bash
# Takes the pictures of the README's walkthrough (docs/screenshots/*.png) on a virtual display,
# against the local stand-in service, and never touches the real user's settings.
#
#   1-4  sign-in, projects, issues and the armed print step: the standalone program, driven with
#        xdotool like a user would.
#   5-6  review and upload: the standalone program has no transport, so an armed print never
#        records there and the review step cannot be reached. These two come from
#        kelvaron-screenshot-host (scripts/screenshot-host), which shows the same editor with a
#        host transport that plays a 4-second loop.
#
# Every picture is the plug-in's 480x640 editor, cut out of the screen.
#   KELVARON_SCREENSHOT_BUILD_DIR  build folder (default build-shots/screenshot-host)
#   KELVARON_SCREENSHOT_JOBS       parallel compile jobs (default 4)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KELVARON_SCREENSHOT_BUILD_DIR:-$ROOT/build-shots/screenshot-host}"
JOBS="${KELVARON_SCREENSHOT_JOBS:-4}"
OUT="$ROOT/docs/screenshots"
SCREEN="1024x768x24"
EDITOR_W=480
EDITOR_H=640
# The stand-in's demo account, which exists only in that local process.
DEMO_USER="demo"
DEMO_PASSWORD="walkthrough-demo"

log() { printf '[screenshots] %s\n' "$*"; }

#==============================================================================
bash "$ROOT/scripts/setup.sh"
for tool in Xvfb xdotool xdpyinfo import convert; do
    command -v "$tool" >/dev/null || { log "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1
cmake -S "$ROOT/scripts/screenshot-host" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target Kelvaron_Standalone kelvaron-standin kelvaron-screenshot-host

STANDALONE="$BUILD/kelvaron/Kelvaron_artefacts/Release/Standalone/Kelvaron"
STANDIN="$BUILD/kelvaron/service/kelvaron-standin"
HOST="$BUILD/kelvaron-screenshot-host"

#==============================================================================
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kelvaron-screenshots.XXXXXX")"
xvfb_pid=""; standin_pid=""; app_pid=""

stop_pid() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
}

cleanup() {
    stop_pid "$app_pid"
    stop_pid "$standin_pid"
    stop_pid "$xvfb_pid"
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

#==============================================================================
# A display number nobody uses; should another start in between, the next one is tried.
for number in $(seq 99 199); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    Xvfb ":$number" -screen 0 "$SCREEN" -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
        DISPLAY=":$number" xdpyinfo >/dev/null 2>&1 && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if DISPLAY=":$number" xdpyinfo >/dev/null 2>&1; then
        export DISPLAY=":$number"
        break
    fi
    stop_pid "$xvfb_pid"; xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { log "no free display number"; exit 1; }
log "virtual display $DISPLAY ($SCREEN)"

"$STANDIN" --port 0 --password "$DEMO_PASSWORD" --quiet >"$WORK/standin.log" 2>&1 &
standin_pid=$!
url=""
for _ in $(seq 100); do
    url="$(sed -n 's/^ *base URL: *//p' "$WORK/standin.log")"
    [ -n "$url" ] && break
    kill -0 "$standin_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$url" ] || { log "the stand-in did not start:"; cat "$WORK/standin.log"; exit 1; }
export KELVARON_SERVICE_URL="$url"
export JUCE_FONT_PATH=/usr/share/fonts/truetype/dejavu
log "stand-in service at $url"

#==============================================================================
# Editor coordinates below were measured once on the 480x640 editor; ox/oy is its top-left
# corner on the screen.
ox=0; oy=0; window=""

find_editor() {   # <window-name pattern>
    window="$(timeout 20 xdotool search --sync --onlyvisible --name "$1" | head -1)" \
        || { log "no window named $1"; exit 1; }
    sleep 1
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    # The standalone program's window puts a one-pixel border around everything and its
    # Options strip (and any notice) above the editor, which sits at its bottom.
    local border=$(( (WIDTH - EDITOR_W) / 2 ))
    ox=$(( X + border ))
    oy=$(( Y + HEIGHT - border - EDITOR_H ))
    (( WIDTH >= EDITOR_W && HEIGHT >= EDITOR_H )) || { log "window $WIDTH x $HEIGHT is too small"; exit 1; }
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    log "editor of \"$1\" at $ox,$oy"
}

click() {   # <x> <y> in the editor
    xdotool mousemove --sync $(( ox + $1 )) $(( oy + $2 )) click 1
    sleep 0.5
}

type_text() {
    xdotool type --delay 25 "$1"
    sleep 0.3
}

shot() {   # <file name>
    xdotool mousemove --sync 0 0   # no hover highlight in the picture
    sleep 0.7
    import -window root "$WORK/screen.png"
    convert "$WORK/screen.png" -crop "${EDITOR_W}x${EDITOR_H}+${ox}+${oy}" +repage -strip "$OUT/$1"
    log "$OUT/$1"
}

sign_in() {
    click 240 170; type_text "$DEMO_USER"
    click 240 236; type_text "$DEMO_PASSWORD"
}

open_first_project() {
    click 240 296; sleep 3          # Sign In, then the project list and its covers
    [ "${1:-}" = shoot ] && shot 02-projects.png
    click 395 147; sleep 2          # "Select Project" of the first project
}

mkdir -p "$OUT"

#==============================================================================
log "standalone program"
mkdir -p "$WORK/home-standalone"
HOME="$WORK/home-standalone" XDG_CONFIG_HOME="$WORK/home-standalone/.config" \
    "$STANDALONE" >"$WORK/standalone.log" 2>&1 &
app_pid=$!
find_editor '^Kelvaron$'

sign_in
shot 01-sign-in.png
open_first_project shoot
click 419 95; sleep 1.5             # the first issue: done
shot 03-issues.png
click 240 272; sleep 1              # Next Step
click 240 312; sleep 1              # the print circle: armed
shot 04-print.png

stop_pid "$app_pid"; app_pid=""

#==============================================================================
log "screenshot host (editor with a playing transport)"
mkdir -p "$WORK/home-host"
HOME="$WORK/home-host" XDG_CONFIG_HOME="$WORK/home-host/.config" "$HOST" >"$WORK/host.log" 2>&1 &
app_pid=$!
find_editor '^Kelvaron screenshot host$'

sign_in
open_first_project
click 240 272; sleep 1              # Next Step
click 240 312; sleep 6              # armed; one 4-second loop is printed, then the review step
click 240 180; type_text "Kick tamed around 60 Hz, less sibilance on the vocal"
shot 05-review.png
click 240 304; sleep 5              # Confirm & Upload
shot 06-uploaded.png

stop_pid "$app_pid"; app_pid=""
log "done"
