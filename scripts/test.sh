#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite:
#   1. a normal build and all of its tests, the browser scenarios last;
#   2. one clang build with AddressSanitizer, UndefinedBehaviorSanitizer and coverage for the
#      fuzzers over every library and test: it runs the tests again (all but the integration and
#      browser ones), then every fuzz target for a bounded time. Without clang a g++ build with
#      the same sanitizers runs those tests, and nothing is fuzzed;
#   3. ThreadSanitizer over the tests of threads and peer-connection lifetimes.
# Each stage prints how long it took; the times are listed again at the end, with the total.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
# The compiler cache's settings and the build folders' flags, shared with scripts/run.sh.
source scripts/build-settings.sh

STAGE_TIMES=()
stage() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  STAGE_TIMES+=("$(printf '%-22s %5d s' "$name" $((SECONDS - started)))")
  echo "== stage $name: $((SECONDS - started)) s"
}
print_stage_times() {
  echo "== stage times ($JOBS cores)"
  printf '   %s\n' "${STAGE_TIMES[@]}"
  printf '   %-22s %5d s\n' total "$SECONDS"
}
trap print_stage_times EXIT

configure_and_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
}

# A browser scenario that fails on a busy machine (a first frame later than its bound) gets one
# more run; the failure stays in the log. Everything else must pass at once.
normal_tests() {
  ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 600 -LE e2e
}
browser_tests() {
  ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 600 -L e2e --repeat until-pass:2
}
sanitizer_tests() {
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$1" --output-on-failure -j"$JOBS" --timeout 600 \
    -LE "integration|e2e"
}

stage install bash scripts/install-deps.sh

stage build configure_and_build build "${NORMAL_BUILD[@]}"
stage tests normal_tests
stage browser-tests browser_tests

if command -v clang++-14 >/dev/null 2>&1; then
  export CC=clang-14 CXX=clang++-14
  stage asan-build configure_and_build build-fuzz "${LINE_TABLES[@]}" -DENABLE_ASAN=ON \
    -DENABLE_UBSAN=ON -DBUILD_FUZZERS=ON
  stage asan-tests sanitizer_tests build-fuzz
  stage fuzz bash scripts/fuzz.sh 10 build-fuzz
  unset CC CXX
else
  stage asan-build configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DENABLE_ASAN=ON -DENABLE_UBSAN=ON
  stage asan-tests sanitizer_tests build-asan
fi

# ThreadSanitizer: only what the tests labelled "tsan" need (thread checks on), so that this
# stays short on a small machine. GLib and GStreamer are not instrumented: their own
# synchronisation is invisible to the sanitizer, see scripts/tsan-suppressions.txt.
tsan_build() {
  cmake -S . -B build-tsan "${LINE_TABLES[@]}" -DENABLE_TSAN=ON \
    -DCMAKE_CXX_FLAGS=-DRTC_DCHECK_ALWAYS_ON >/dev/null
  cmake --build build-tsan -j"$JOBS" --target engine_thread_tests engine_pc_loopback_test \
    server_unittests
}
tsan_tests() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan-suppressions.txt" \
    ctest --test-dir build-tsan --output-on-failure -j"$JOBS" --timeout 600 -L tsan
}
stage tsan-build tsan_build
stage tsan-tests tsan_tests
