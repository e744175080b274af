#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   KELVARON_BUILD_DIR  build folder (default: build)
#   KELVARON_ASAN=0     skip the AddressSanitizer + UndefinedBehaviorSanitizer run of the unit tests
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

# sanitizer_pass <name> <CMake option> <build target> <CTest label> [VAR=value...]
#   Builds <build target> in $BUILD-<name> with the CMake option on and runs the tests that carry
#   the label, with the given environment; an empty selection fails the run.
sanitizer_pass() {
    local name="$1" option="$2" target="$3" label="$4"; shift 4
    local dir="${BUILD}-${name}"
    echo "[test] ${option#KELVARON_} build in $dir"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$option"=ON >/dev/null
    cmake --build "$dir" -j"$JOBS" --target "$target"
    ( export "$@"
      run_with_display ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 900 \
          --no-tests=error -L "^${label}\$" )
}

# Every unit test and every fuzz replay once more (CTest label "sanitize"), built with
# AddressSanitizer and UndefinedBehaviorSanitizer: a memory error, a leak or undefined behaviour
# ends the test that caused it.
if [ "${KELVARON_ASAN:-1}" != 0 ]; then
    sanitizer_pass asan KELVARON_ASAN sanitize_test_programs sanitize \
        ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

# The tests of the code that threads share (CTest label "threads": print capture and its
# hand-over, the client's strings and cancellation, the background jobs) once more, built with
# ThreadSanitizer.
if [ "${KELVARON_TSAN:-1}" != 0 ]; then
    sanitizer_pass tsan KELVARON_TSAN threads_test_programs threads \
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
fi
