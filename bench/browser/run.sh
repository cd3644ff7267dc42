#!/bin/bash
# Browser benchmarks of the server showing a 1280x720 virtual screen with moving content, inside
# a private network namespace (tests/netns/run-in-netns.sh):
#   bench/browser/run.sh [SERVER_BINARY]
# prints the median time from posting an offer to the first decoded frame over 10 calls, and the
# server's CPU use with 1 and 8 viewers of one screen (30 frames per second).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SERVER_BIN=${1:-$ROOT/build/src/stream-server}
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_enter_netns "$0" "$SERVER_BIN"
export NODE_PATH=$ROOT/tests/e2e/node_modules

e2e_make_workdir

e2e_start_screen
# Something that changes every frame, over the whole screen.
gst-launch-1.0 -q videotestsrc pattern=ball ! video/x-raw,width=1280,height=720,framerate=30/1 ! \
  ximagesink >/dev/null 2>&1 &
PIDS+=($!)

start_server() { e2e_start_server "$SERVER_BIN" 8000 -vvv; }

# BENCH_LATENCY_CALLS=0 skips the latency calls; BENCH_VIEWER_COUNTS chooses the viewer runs;
# BENCH_OPTIONS (see bench_call.js) the stream options.
start_server
if [ "${BENCH_LATENCY_CALLS:-10}" != 0 ]; then
  timeout 120 node "$HERE/bench_call.js" http://127.0.0.1:8000 latency "${BENCH_LATENCY_CALLS:-10}"
fi
[ -z "${BENCH_LOG:-}" ] || cp "$WORK/server.log" "$BENCH_LOG"
for viewers in ${BENCH_VIEWER_COUNTS:-1 8}; do
  kill "$SERVER"; wait "$SERVER" 2>/dev/null || true
  start_server
  timeout 120 node "$HERE/bench_call.js" http://127.0.0.1:8000 viewers "$viewers" 10 "$SERVER"
  echo "  video encoders made: $(grep -ac 'encoder 1280x720' "$WORK/server.log")"
done
