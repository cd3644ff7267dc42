#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# over all libraries) and runs each for a bounded time, starting from a scratch copy of its
# committed corpus (an empty one when it has none). Prints the coverage each reached; fails when a
# target finds a crash, leaving the reproducer in the build folder.
#   scripts/fuzz.sh [seconds per target, default 15] [build folder, default build-fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-15}
BUILD=${2:-build-fuzz}
JOBS=${JOBS:-$(nproc)}

if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "clang++-14 not found: no fuzzing" >&2
  exit 0
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZERS=ON -DBUILD_TESTING=ON >/dev/null
mapfile -t TARGETS < <(cut -d' ' -f1 "$BUILD/fuzz_targets.txt")
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]}"

work="$(pwd)/$BUILD/fuzz-run"
rm -rf "$work"
mkdir -p "$work"

# One target in its own folder (libFuzzer writes crash files to the current folder).
run_target() {
  local name=$1 corpus=$2 binary
  binary=$(find "$(pwd)/$BUILD" -name "$name" -type f -executable | head -n 1)
  mkdir -p "$work/$name/corpus"
  if [ -d "$corpus" ]; then cp -r "$corpus/." "$work/$name/corpus/"; fi
  if (cd "$work/$name" && "$binary" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 corpus >log.txt 2>&1); then
    echo ok >"$work/$name/status"
  else
    echo FAILED >"$work/$name/status"
  fi
}

# Several targets at a time, as many as there are cores.
running=0
while read -r name corpus; do
  run_target "$name" "$corpus" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$BUILD/fuzz_targets.txt"
wait

failed=0
while read -r name _; do
  status=$(cat "$work/$name/status" 2>/dev/null || echo FAILED)
  edges=$(grep -ao 'cov: [0-9]*' "$work/$name/log.txt" | tail -n 1 | cut -d' ' -f2 || true)
  printf '%-28s %6s edges  %s\n' "$name" "${edges:-?}" "$status"
  if [ "$status" != ok ]; then
    failed=1
    tail -n 40 "$work/$name/log.txt"
  fi
done <"$BUILD/fuzz_targets.txt"
exit "$failed"
