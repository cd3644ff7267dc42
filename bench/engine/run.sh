#!/bin/sh
# Takes the engine's viewer figures: its process CPU with 1, 4 and 16 headless Chromium viewers
# of one 640x480@30 VP8 source, and the glass-to-glass latency (capture time stamped into the
# picture, read back by the page). Everything runs inside a private network namespace, so
# nothing can leave the machine, and stops by itself.
#
# usage: bench/engine/run.sh [build dir] [runs per viewer count] [seconds per window]
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
seconds=${3:-10}
server="$build/bench/engine_bench_server"
[ -x "$server" ] || { echo "build $server first"; exit 1; }
[ -d "$here/../../tests/e2e/node_modules/playwright-core" ] ||
  { echo "npm install in tests/e2e first"; exit 1; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
results="$build/engine_bench.jsonl"
: > "$results"

# Interleaved, so that a busy spell of the machine spreads over every viewer count.
for run in $(seq "$runs"); do
  for viewers in 1 4 16; do
    latency=0
    [ "$viewers" = 1 ] && latency=150
    "$here/../../engine/tests/run_in_netns.sh" node "$here/viewer_bench.js" --server "$server" \
      --viewers "$viewers" --seconds "$seconds" --latency "$latency" | tee -a "$results"
  done
done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
node "$here/summarize.js" "$results"
