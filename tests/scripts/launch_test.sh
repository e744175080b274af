#!/usr/bin/env bash
# launch_test.sh LAUNCH-SCRIPT STANDIN-PROGRAM
#
# Runs the run command's second half (scripts/launch.sh) on a build folder whose program is a
# small script that signs in once, like the program, and keeps its token. Checks that a second
# start keeps it signed in with the same password, that the account is printed last before the
# program starts, that the request log lands in its file, that --fresh starts afresh, and that a
# port in use stops the command with a clear message.
set -uo pipefail

launch="$1"
standin="$2"
work="$(mktemp -d)"
extra_pid=""
trap '[ -n "$extra_pid" ] && kill "$extra_pid" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
check() {
    if eval "$2"; then echo "  ok    $1"; else echo "  FAIL  $1"; failures=$((failures + 1)); fi
}

mkdir -p "$work/service" "$work/Kelvaron_artefacts/Release/Standalone"
ln -s "$standin" "$work/service/kelvaron-standin"
program="$work/Kelvaron_artefacts/Release/Standalone/Kelvaron"
cat > "$program" <<EOF
#!/usr/bin/env bash
echo "PROGRAM \$KELVARON_SERVICE_URL"
token="$work/token"
if [ ! -s "\$token" ]; then
    password=\$(sed -n 's/^  password: *//p' "$work/standin.log")
    curl -s -H 'Content-Type: application/json' \\
         -d "{\"identifier\": \"demo\", \"password\": \"\$password\", \"rememberMe\": true}" \\
         "\$KELVARON_SERVICE_URL/api/auth/login" | sed -n 's/.*"session_token": *"\([0-9a-f]*\)".*/\1/p' > "\$token"
fi
echo "PROFILE \$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer \$(cat "\$token")" \\
                      "\$KELVARON_SERVICE_URL/api/users/profile")"
EOF
chmod +x "$program"

# Below the system's range for outgoing connections, and nobody listening there.
for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || break
done
export KELVARON_STANDIN_PORT="$port" DISPLAY="${DISPLAY:-:none}"
unset KELVARON_SERVICE_URL

run() { bash "$launch" "$work" "$@" > "$work/out" 2>&1; echo $? > "$work/status"; cat "$work/out"; }
password() { sed -n 's/^\[run\] password: *//p' "$work/out"; }

echo "first start"
run
first_password="$(password)"
check "it exits 0" '[ "$(cat "$work/status")" = 0 ]'
check "the program got the stand-in's address" 'grep -qx "PROGRAM http://127.0.0.1:$port" "$work/out"'
check "the account is printed last before the program starts" \
      'grep -B2 "^PROGRAM" "$work/out" | head -n 2 | tr "\n" "|" | grep -qE "^\[run\] sign in with: +demo \(or demo@kelvaron.local\)\|\[run\] password: +[A-Za-z0-9]{12}\|$"'
check "the signed-in program reaches its profile" 'grep -qx "PROFILE 200" "$work/out"'
check "the stand-in's requests go to build/standin.log, not to the terminal" \
      'grep -q "POST /api/auth/login -> 200" "$work/standin.log" && ! grep -q "/api/auth/login" "$work/out"'

echo "second start"
run
check "same password after a restart" '[ -n "$first_password" ] && [ "$(password)" = "$first_password" ]'
check "the program is still signed in" 'grep -qx "PROFILE 200" "$work/out"'

echo "port in use"
"$standin" --port "$port" --quiet > /dev/null 2>&1 &
extra_pid=$!
for _ in $(seq 1 50); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/api/users/profile")" = 401 ] && break
    sleep 0.1
done
run
check "it fails" '[ "$(cat "$work/status")" != 0 ]'
check "and says the port is taken" 'grep -q "port $port on 127.0.0.1 is taken" "$work/out"'
check "the program is not started" '! grep -q "^PROGRAM" "$work/out"'
kill "$extra_pid"; wait "$extra_pid" 2>/dev/null; extra_pid=""

echo "--fresh"
run --fresh
check "a new password" '[ -n "$(password)" ] && [ "$(password)" != "$first_password" ]'
check "the old session is gone" 'grep -qx "PROFILE 401" "$work/out"'

echo "$failures failed"
[ "$failures" = 0 ]
