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

# Every unit test and every fuzz replay once more (CTest label "sanitize"), built with
# AddressSanitizer and UndefinedBehaviorSanitizer: a memory error, a leak or undefined behaviour
# ends the test that caused it.
if [ "${KELVARON_ASAN:-1}" != 0 ]; then
    ASAN_BUILD="${BUILD}-asan"
    echo "[test] AddressSanitizer build in $ASAN_BUILD"
    cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARON_ASAN=ON >/dev/null
    cmake --build "$ASAN_BUILD" -j"$JOBS" --target sanitize_test_programs
    ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_with_display ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$JOBS" --timeout 900 \
            --no-tests=error -L '^sanitize$'
fi

# The tests of the code that threads share (CTest label "threads": print capture and its
# hand-over, the client's strings and cancellation, the background jobs) once more, built with
# ThreadSanitizer.
if [ "${KELVARON_TSAN:-1}" != 0 ]; then
    TSAN_BUILD="${BUILD}-tsan"
    echo "[test] ThreadSanitizer build in $TSAN_BUILD"
    cmake -S "$ROOT" -B "$TSAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARON_TSAN=ON >/dev/null
    cmake --build "$TSAN_BUILD" -j"$JOBS" --target threads_test_programs
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        run_with_display ctest --test-dir "$TSAN_BUILD" --output-on-failure -j"$JOBS" --timeout 900 \
            --no-tests=error -L '^threads$'
fi
