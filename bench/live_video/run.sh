#!/bin/bash
# Benchmarks of an RTSP camera through the server, inside a private network namespace
# (tests/netns/run-in-netns.sh), against the RTSP server fixture's 1080p30 H.264 camera (a key frame
# every 2 s):
#   bench/live_video/run.sh [SERVER_BINARY]
# prints the time from posting the offer to the first decoded frame, for a camera that starts
# with the call and for one already running, and the server's CPU use with 1 and 8 viewers of the
# camera decoded, scaled to 1280x720 and encoded again.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SERVER_BIN=${1:-$ROOT/build/src/stream-server}
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_enter_netns "$0" "$SERVER_BIN"
export NODE_PATH=$ROOT/tests/e2e/node_modules

e2e_make_workdir

/usr/bin/python3 "$ROOT/mediaclient/tests/fixtures/rtsp_server.py" --address 127.0.0.1 --port 8554 \
  --lifetime 900 --unshared >"$WORK/rtsp.log" 2>&1 &
PIDS+=($!)
wait_for_port 8554

start_server() { e2e_start_server "$SERVER_BIN" 8000 -vvv; }

export BENCH_URL=rtsp://127.0.0.1:8554/camera1080
export BENCH_OPTIONS="width=1280&height=720"
start_server
echo "camera starting with the call:"
timeout 300 node "$ROOT/bench/browser/bench_call.js" http://127.0.0.1:8000 latency 5
echo "camera already running:"
timeout 300 node "$ROOT/bench/browser/bench_call.js" http://127.0.0.1:8000 latency-warm 5
[ -z "${BENCH_LOG_DIR:-}" ] || cp "$WORK/server.log" "$BENCH_LOG_DIR/live_video_latency.log"
for viewers in 1 8; do
  kill "$SERVER"; wait "$SERVER" 2>/dev/null || true
  start_server
  timeout 300 node "$ROOT/bench/browser/bench_call.js" http://127.0.0.1:8000 viewers "$viewers" 15 "$SERVER" || true
  [ -z "${BENCH_LOG_DIR:-}" ] || cp "$WORK/server.log" "$BENCH_LOG_DIR/live_video_$viewers.log"
  echo "  decoders started: $(grep -ac 'VideoDecoder::start' "$WORK/server.log")," \
    "RTSP sessions: $(grep -ac 'RTSPVideoCapturer rtsp' "$WORK/server.log")," \
    "encoders made: $(grep -ac 'encoder 1280x720' "$WORK/server.log")"
done
