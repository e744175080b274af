#!/bin/bash
# The standalone program's own settings file (~/.config/Kelvaron.settings), with the program
# run as a user runs it: started on a display and closed through its window's close button,
# which saves the file. Run under xvfb-run: StandaloneSettingsTest.sh <standalone program>.
#
# 1. A damaged file is moved aside as Kelvaron.settings.bad, byte for byte, and the program
#    starts with defaults and writes a new file, owner-only, holding the plug-in's state.
# 2. A well-formed file whose audio setup value is damaged XML (which the framework's holder
#    would read with the framework's XML reader) starts normally and is not moved aside.
set -u
app="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run_and_close() {
    "$app" > "$HOME/app.log" 2>&1 &
    local pid=$!
    local window
    window="$(timeout 30 xdotool search --sync --onlyvisible --name '^Kelvaron$' | head -1)"
    if [ -z "$window" ]; then
        fail "no window"; kill "$pid"; wait "$pid"; return
    fi
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    sleep 1
    # The close button is the right-most one of the title bar the framework draws.
    xdotool mousemove --sync $((X + WIDTH - 12)) $((Y + 12)) click 1
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        fail "the program did not quit through its close button"; kill "$pid"
    fi
    wait "$pid"
}

fresh_home() {
    export HOME
    HOME="$(mktemp -d)"
    export XDG_CONFIG_HOME="$HOME/.config"
    mkdir -p "$XDG_CONFIG_HOME"
    settings="$XDG_CONFIG_HOME/Kelvaron.settings"
}

#==============================================================================
fresh_home
printf '<PROPERTIES><VALUE name="filterState" val="\xc3' > "$HOME/damaged"
cp "$HOME/damaged" "$settings"
run_and_close

cmp -s "$HOME/damaged" "$settings.bad" || fail "the damaged file was not kept as Kelvaron.settings.bad"
[ "$(stat -c %a "$settings" 2>/dev/null)" = 600 ] || fail "new settings file is not owner-only: $(stat -c %a "$settings" 2>&1)"
grep -q 'name="filterState"' "$settings" || fail "new settings file holds no plug-in state"
[ "$(stat -c %a "$settings.bad")" = 600 ] || fail "the damaged file is not owner-only"
rm -rf "$HOME"

#==============================================================================
fresh_home
cat > "$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup" val="&lt;PROPERTIES&gt;at&amp;#x"/>
  <VALUE name="shouldMuteInput" val="1"/>
</PROPERTIES>
XML
chmod 644 "$settings"
run_and_close

[ -e "$settings.bad" ] && fail "a well-formed file was moved aside"
grep -q 'at&amp;#x' "$settings" && fail "the damaged audio setup was kept"
[ "$(stat -c %a "$settings")" = 600 ] || fail "rewritten settings file is not owner-only"
rm -rf "$HOME"

[ "$failures" -eq 0 ] && echo "standalone settings file: all checks passed"
exit "$failures"
