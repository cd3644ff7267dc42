#!/bin/bash
# The server's resident memory while one browser viewer watches a Matroska file (H.264 and Opus,
# decoded and encoded again) for several minutes, inside a private network namespace:
#   bench/soak/run.sh [SERVER_BINARY] [SECONDS]
# prints the resident size every 15 s and the growth from the first minute's end to the last
# sample; the file is longer than the run, so the source plays from start to end of the run.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SERVER_BIN=${1:-$ROOT/build/src/stream-server}
SECONDS_TO_RUN=${2:-240}
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_enter_netns "$0" "$SERVER_BIN" "$SECONDS_TO_RUN"
export NODE_PATH=$ROOT/tests/e2e/node_modules
e2e_make_workdir

bash "$ROOT/scripts/make-sample.sh" "$WORK/soak.mkv" $((SECONDS_TO_RUN + 60)) >/dev/null
e2e_start_server "$SERVER_BIN" 8000 -vv -n soak -u "file://$WORK/soak.mkv" -U "file://$WORK/soak.mkv"

rss_mb() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$SERVER/status"; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "idle server: $(rss_mb) MB"
BENCH_URL=soak BENCH_OPTIONS="" timeout $((SECONDS_TO_RUN + 120)) \
  node "$ROOT/bench/browser/bench_call.js" http://127.0.0.1:8000 viewers 1 "$SECONDS_TO_RUN" "$SERVER" \
  >"$WORK/viewer.log" 2>&1 &
VIEWER=$!
PIDS+=($VIEWER)
samples=()
elapsed=0
while kill -0 $VIEWER 2>/dev/null; do
  samples+=("$(rss_mb)")
  echo "  ${elapsed} s: ${samples[-1]} MB"
  # Bounded: the viewer's own time-out ends the loop.
  sleep 15
  elapsed=$((elapsed + 15))
done
wait $VIEWER || { cat "$WORK/viewer.log"; exit 1; }
cat "$WORK/viewer.log"
after_warmup=${samples[4]:-${samples[0]}}
echo "growth from 60 s to the end: $(awk -v a="$after_warmup" -v b="${samples[-1]}" 'BEGIN { printf "%.1f", b - a }') MB"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
