#!/bin/bash
# Runs the pass-through scenarios (pass_through.js) against the real server started with "-o",
# inside a private network namespace of its own: an RTSP H.264 camera (the gst-rtsp-server
# fixture through /usr/bin/python3) and a Matroska H.264 file with a 10 s group of pictures.
#   run.sh SERVER_BINARY
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
FIXTURE="$ROOT/mediaclient/tests/fixtures/rtsp_server.py"
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium ffmpeg rtsp-fixture playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir

/usr/bin/python3 "$FIXTURE" --unshared --address 127.0.0.1 --port 8554 --lifetime 600 >"$WORK/rtsp.log" 2>&1 &
PIDS+=($!)
wait_for_port 8554

# 60 s at 30 fps, Main profile (offered by Chromium) without B-frames, a key frame every 10 s only: a viewer that
# joins 5 s in would wait about 5 s for the next one.
ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=30:duration=60" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -g 300 -keyint_min 300 \
  -sc_threshold 0 "$WORK/long_gop.mkv"

PORT=8000
e2e_start_server "$SERVER_BIN" $PORT -o -vvv

status=0
PASS_THROUGH_WORK="$WORK" timeout 240 node "$HERE/pass_through.js" "http://127.0.0.1:$PORT" \
  "$WORK/server.log" || status=1
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then
  echo "--- server log (tail) ---"
  grep -av "onData\|NALU\|DecoderThread size\|Decode \|EncodedImage\|SetRates" "$WORK/server.log" |
    tail -n 80 || true
fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/pass_through.log"
exit $status
