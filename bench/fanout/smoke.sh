#!/bin/bash
# A short run of the fan-out harness (ctest "bench.fanout"): a few receive-only viewers and one
# that joins later, of a camera made in memory, all of which must receive media. Runs inside the
# private network namespace of engine/tests/run_in_netns.sh; exits 77 (skipped) without werift.
#   bench/fanout/smoke.sh SERVER_BINARY
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SERVER_BIN=$1
if [ ! -d "$HERE/node_modules/werift" ]; then
  echo "werift is not installed (cd bench/fanout && npm ci): skipped"
  exit 77
fi
if [ "${FANOUT_IN_NETNS:-}" != 1 ]; then
  exec env FANOUT_IN_NETNS=1 "$ROOT/engine/tests/run_in_netns.sh" "$0" "$SERVER_BIN"
fi

LOG=$(mktemp)
"$SERVER_BIN" -H 127.0.0.1:8000 -s- -W "WebRTC-Engine-FakeVideoDevices/YUYV:320x240@30/" >"$LOG" 2>&1 &
SERVER=$!
stop() {
  kill "$SERVER" 2>/dev/null || true
  wait "$SERVER" 2>/dev/null || true
  rm -f "$LOG"
}
trap stop EXIT
for _ in $(seq 300); do (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null && break; sleep 0.1; done

if ! timeout 240 node "$HERE/fanout.js" --server-pid "$SERVER" --viewers 4 --url videocap://0 \
    --options "" --seconds 2 --warmup 1 --per-process 2 --join --require-all; then
  tail -n 50 "$LOG"
  exit 1
fi
