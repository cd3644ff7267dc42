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
if [ "${BENCH_IN_NETNS:-}" != 1 ]; then
  exec env BENCH_IN_NETNS=1 "$ROOT/tests/netns/run-in-netns.sh" "$0" "$SERVER_BIN"
fi
export NODE_PATH=$ROOT/tests/e2e/node_modules

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
openbox >/dev/null 2>&1 &
PIDS+=($!)
# Something that changes every frame, over the whole screen.
gst-launch-1.0 -q videotestsrc pattern=ball ! video/x-raw,width=1280,height=720,framerate=30/1 ! \
  ximagesink >/dev/null 2>&1 &
PIDS+=($!)

start_server() {
  "$SERVER_BIN" -H 127.0.0.1:8000 -s- -w "$ROOT/html" -vvv > "$WORK/server.log" 2>&1 &
  SERVER=$!
  PIDS+=($SERVER)
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null && break; sleep 0.1; done
}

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
