#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite: once in a normal
# build, the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# tests of threads and peer-connection lifetimes under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)

bash scripts/install-deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$JOBS"
ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 600 -LE e2e
# A browser scenario that fails on a busy machine (a first frame later than its bound) gets one
# more run; the failure stays in the log.
ctest --test-dir build --output-on-failure -j"$JOBS" --timeout 600 -L e2e --repeat until-pass:2

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DENABLE_ASAN=ON -DENABLE_UBSAN=ON
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$JOBS" \
  --timeout 600 -LE "integration|e2e"

# Every fuzz target for a bounded time, with all libraries instrumented (only where clang is).
bash scripts/fuzz.sh 10 build-fuzz

# ThreadSanitizer: only what the tests labelled "tsan" need (thread checks on), so that this
# stays short on a small machine. GLib and GStreamer are not instrumented: their own
# synchronisation is invisible to the sanitizer, see scripts/tsan-suppressions.txt.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENABLE_TSAN=ON \
  -DCMAKE_CXX_FLAGS=-DRTC_DCHECK_ALWAYS_ON
cmake --build build-tsan -j"$JOBS" --target engine_unittests engine_pc_loopback_test \
  server_unittests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan-suppressions.txt" \
  ctest --test-dir build-tsan --output-on-failure -j"$JOBS" --timeout 600 -L tsan
