#!/bin/bash
# Runs the browser scenario of the shared transport (shared_transport.js) against the real server
# started with "-W WebRTC-Engine-SharedTransport/Enabled/", inside a private network namespace of
# its own: the virtual screen encoded to VP8 by one server, and a Matroska H.264 file forwarded
# by a second one started with "-o".
#   run.sh SERVER_BINARY
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium Xvfb openbox ffmpeg playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir
e2e_start_screen

# 60 s at 30 fps, Main profile without B-frames, a key frame every 2 s.
ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=30:duration=60" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -g 60 -keyint_min 60 \
  -sc_threshold 0 "$WORK/h264.mkv"

TRIAL="WebRTC-Engine-SharedTransport/Enabled/"
e2e_start_server "$SERVER_BIN" 8000 -vvvv -W "$TRIAL"
SCREEN_SERVER=$SERVER
# The second server logs to a file of its own.
"$SERVER_BIN" -H 127.0.0.1:8001 -s- -w "$ROOT/html" -o -vvv -W "$TRIAL" >"$WORK/forward.log" 2>&1 &
FORWARD_SERVER=$!
PIDS+=($FORWARD_SERVER)
wait_for_port 8001

status=0
SHARED_TRANSPORT_WORK="$WORK" timeout 200 node "$HERE/shared_transport.js" \
  "http://127.0.0.1:8000" "$WORK/server.log" "http://127.0.0.1:8001" "$WORK/forward.log" || status=1
for pid in $SCREEN_SERVER $FORWARD_SERVER; do
  if ! kill -0 "$pid" 2>/dev/null; then echo "FAILED: a server died"; status=1; fi
done
if [ $status -ne 0 ]; then
  for log in server forward; do
    echo "--- $log log (tail) ---"
    grep -av "OnCaptureResult\|onData\|NALU\|EncodedImage\|SetRates" "$WORK/$log.log" | tail -n 60 || true
  done
fi
if [ -n "${E2E_LOG_DIR:-}" ]; then
  cp "$WORK/server.log" "$E2E_LOG_DIR/shared_transport_screen.log"
  cp "$WORK/forward.log" "$E2E_LOG_DIR/shared_transport_forward.log"
fi
exit $status
