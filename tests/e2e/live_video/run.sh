#!/bin/bash
# Runs one group of live-source scenarios (live_video.js) against the real server, inside a
# private network namespace of its own (tests/netns/run-in-netns.sh): an RTSP server fixture
# (gst-rtsp-server through /usr/bin/python3), Matroska files and an RTP sender made with ffmpeg.
#   run.sh SERVER_BINARY GROUP
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
GROUP=$2
FIXTURE="$ROOT/mediaclient/tests/fixtures/rtsp_server.py"
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium ffmpeg rtsp-fixture playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir

# The RTSP fixture on 8554 (RTSP and HTTP tunnelling) and 8555 (RTSPS); the scenarios restart
# it through the files below.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 1 \
  -subj /CN=localhost >/dev/null 2>&1
start_rtsp() {
  /usr/bin/python3 "$FIXTURE" --unshared --address 127.0.0.1 --port 8554 --tls-port 8555 --cert "$WORK/cert.pem" \
    --key "$WORK/key.pem" --lifetime 600 >>"$WORK/rtsp.log" 2>&1 &
  echo $! >"$WORK/rtsp.pid"
  PIDS+=($!)
  wait_for_port 8554
}
export -f wait_for_port
start_rtsp

# Matroska files: 30 frames per second, 20 s, without B-frames (frames from the past are dropped
# in front of FFmpeg's decoders).
make_mkv() {  # name, encoder options...
  local name=$1
  shift
  ffmpeg -loglevel error -f lavfi -i "testsrc=size=320x240:rate=30:duration=20" -pix_fmt yuv420p "$@" \
    "$WORK/$name.mkv"
}
case "$GROUP" in
  file)
    make_mkv h264 -c:v libx264 -preset ultrafast -g 30
    make_mkv h265 -c:v libx265 -preset ultrafast -g 30 -x265-params log-level=error:bframes=0
    make_mkv vp9 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 30
    make_mkv mjpeg -c:v mjpeg -pix_fmt yuvj420p
    ;;
esac

# An RTP session sent by ffmpeg to 127.0.0.1:5004 (payload type 96, parameter sets in band).
if [ "$GROUP" = rtp ]; then
  ffmpeg -loglevel error -re -f lavfi -i "testsrc=size=320x240:rate=30:duration=300" -pix_fmt yuv420p \
    -c:v libx264 -preset ultrafast -tune zerolatency -g 30 -bsf:v dump_extra \
    -f rtp -payload_type 96 "rtp://127.0.0.1:5004?pkt_size=1200" >"$WORK/rtp.sdp" 2>"$WORK/rtp.log" &
  PIDS+=($!)
fi

PORT=8000
e2e_start_server "$SERVER_BIN" $PORT -vv

status=0
LIVE_VIDEO_WORK="$WORK" LIVE_VIDEO_FIXTURE="$FIXTURE" \
  timeout 240 node "$HERE/live_video.js" "http://127.0.0.1:$PORT" "$GROUP" || status=1
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then
  echo "--- server log (tail) ---"
  grep -av "onData\|NALU\|DecoderThread size\|Decoded" "$WORK/server.log" | tail -n 80 || true
  echo "--- rtsp fixture log (tail) ---"
  tail -n 20 "$WORK/rtsp.log" || true
fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/live_video_$GROUP.log"
exit $status
