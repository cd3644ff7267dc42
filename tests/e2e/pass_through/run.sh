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
if ! command -v node >/dev/null || [ ! -x /usr/bin/chromium ] || ! command -v ffmpeg >/dev/null ||
   ! /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' 2>/dev/null ||
   ! (cd "$HERE/.." && node -e "require.resolve('playwright-core')" 2>/dev/null); then
  echo "skipped: needs node, /usr/bin/chromium, ffmpeg, gst-rtsp-server for python3 and playwright-core"
  exit 77
fi
if [ "${PASS_THROUGH_IN_NETNS:-}" != 1 ]; then
  exec env PASS_THROUGH_IN_NETNS=1 "$ROOT/tests/netns/run-in-netns.sh" "$0" "$@"
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

wait_for_port() {
  for _ in $(seq 150); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

/usr/bin/python3 "$FIXTURE" --address 127.0.0.1 --port 8554 --lifetime 600 >"$WORK/rtsp.log" 2>&1 &
PIDS+=($!)
wait_for_port 8554

# 60 s at 30 fps, Main profile (offered by Chromium) without B-frames, a key frame every 10 s only: a viewer that
# joins 5 s in would wait about 5 s for the next one.
ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=30:duration=60" -pix_fmt yuv420p \
  -c:v libx264 -preset veryfast -tune zerolatency -profile:v main -g 300 -keyint_min 300 \
  -sc_threshold 0 "$WORK/long_gop.mkv"

PORT=8000
"$SERVER_BIN" -H 127.0.0.1:$PORT -s- -o -w "$ROOT/html" -vvv >"$WORK/server.log" 2>&1 &
SERVER=$!
PIDS+=($SERVER)
wait_for_port $PORT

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
