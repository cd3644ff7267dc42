#!/bin/bash
# Audio from network and file sources reaches a browser: the real server ("-s-") with audio-only
# streams registered by name (RTSP AAC, AAC in LATM, PCMU and Opus from the gst-rtsp-server
# fixture, PCMU over RTSPS; PCMU sent as RTP by ffmpeg; Matroska files with Opus, AAC and
# big-endian PCM beside an H.264 track, made here by ffmpeg; the run command's sample), and
# headless Chromium calling each one (live_audio.js). Runs inside a private network namespace of
# its own.
#   run.sh SERVER_BINARY
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium ffmpeg rtsp-fixture playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir

# 40 s files: each stream is opened when it is first called and plays once.
make_file() {  # name, audio codec arguments, sample rate, channels
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=15 \
    -f lavfi -i "sine=frequency=440:sample_rate=$3" -ac "$4" -t 40 \
    -c:v libx264 -preset ultrafast -g 15 $2 "$WORK/$1.mkv"
}
make_file opus "-c:a libopus" 48000 2
make_file aac "-c:a aac" 44100 2
make_file pcm "-c:a pcm_s16be" 44100 1
# The run command's sample, shorter, registered as the run command does.
bash "$ROOT/scripts/make-sample.sh" "$WORK/sample.mkv" 40 >/dev/null

RTSP_PORT=8554
RTSPS_PORT=8555
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" -days 1 \
  -subj /CN=localhost >/dev/null 2>&1
/usr/bin/python3 "$ROOT/mediaclient/tests/fixtures/rtsp_server.py" --unshared --port $RTSP_PORT \
  --tls-port $RTSPS_PORT --cert "$WORK/cert.pem" --key "$WORK/key.pem" --lifetime 150 \
  > "$WORK/rtsp.log" 2>&1 &
PIDS+=($!)
# A tone sent as RTP by ffmpeg (PCMU, static payload type 0) to 127.0.0.1:5006.
ffmpeg -hide_banner -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=150" \
  -c:a pcm_mulaw -f rtp rtp://127.0.0.1:5006 > /dev/null 2>"$WORK/rtp.log" &
PIDS+=($!)
for _ in $(seq 100); do grep -q READY "$WORK/rtsp.log" && break; sleep 0.1; done

PORT=8000
RTSP=rtsp://127.0.0.1:$RTSP_PORT
e2e_start_server "$SERVER_BIN" $PORT -vv \
  -n rtsp_aac -U $RTSP/aac -n rtsp_latm -U $RTSP/latm -n rtsp_pcmu -U $RTSP/pcmu \
  -n rtsp_opus -U $RTSP/opus -n rtsps_pcmu -U rtsps://127.0.0.1:$RTSPS_PORT/pcmu \
  -n rtp_pcmu -U rtp://127.0.0.1:5006/0/PCMU/8000 -n mkv_opus -U "file://$WORK/opus.mkv" \
  -n mkv_aac -U "file://$WORK/aac.mkv" -n mkv_pcm -U "file://$WORK/pcm.mkv" \
  -n sample -u "file://$WORK/sample.mkv" -U "file://$WORK/sample.mkv"

status=0
timeout 240 node "$HERE/live_audio.js" "http://127.0.0.1:$PORT" \
  rtsp_aac rtsp_latm rtsp_pcmu rtsp_opus rtsps_pcmu rtp_pcmu mkv_opus mkv_aac mkv_pcm sample+video || status=1
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then
  grep -a "LiveAudioSource\|FileAudioSource\|Decode Audio" "$WORK/server.log" | sort | uniq -c | head -n 30 || true
  tail -n 40 "$WORK/server.log" || true
fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/live_audio.log"
exit $status
