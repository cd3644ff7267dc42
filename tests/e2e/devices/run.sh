#!/bin/bash
# Runs one browser scenario of devices.js against the real server, inside a private network
# namespace of its own (tests/netns/run-in-netns.sh):
#   camera, configured  cameras in memory (the "WebRTC-Engine-FakeVideoDevices" field trial), on an
#               Xvfb screen with openbox and a clock window titled "clockwin", and a configured
#               stream; each plays one source (one call per server: a second call on the same
#               server sometimes receives no video packets, an engine matter seen with screens too)
#   microphone  a PulseAudio daemon of the test's own with a 440 Hz sine source
#   run.sh SERVER_BINARY SCENARIO
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
SCENARIO=$2
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium Xvfb openbox xclock pulseaudio playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir

EXTRA=()
unset DISPLAY
export PULSE_SERVER="unix:/nonexistent/pulse/native"
case "$SCENARIO" in
camera|configured)
  e2e_start_screen
  e2e_start_clock_window
  cat > "$WORK/config.json" <<JSON
{"urls": {"cam": {"video": "videocap://0", "options": "width=320&height=240"}}}
JSON
  EXTRA=(-C "$WORK/config.json" -W "WebRTC-Engine-FakeVideoDevices/YUYV:640x480@30,NV12:320x240@30/")
  ;;
microphone)
  cat > "$WORK/test.pa" <<PA
load-module module-native-protocol-unix socket=$WORK/native auth-anonymous=1
load-module module-null-sink sink_name=testsink sink_properties=device.description=TestSink
load-module module-sine-source source_name=tone rate=48000 frequency=440 source_properties=device.description=TestTone
PA
  env -i HOME="$WORK" XDG_RUNTIME_DIR="$WORK" PULSE_RUNTIME_PATH="$WORK" PULSE_STATE_PATH="$WORK" \
    PATH=/usr/bin:/bin pulseaudio -n -F "$WORK/test.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 200); do [ -S "$WORK/native" ] && break; sleep 0.1; done
  export PULSE_SERVER="unix:$WORK/native"
  ;;
*) echo "unknown scenario $SCENARIO"; exit 2 ;;
esac

PORT=8000
e2e_start_server "$SERVER_BIN" $PORT -vvv ${EXTRA[@]+"${EXTRA[@]}"}

status=0
timeout 100 node "$HERE/devices.js" "http://127.0.0.1:$PORT" "$SCENARIO" || status=1
if [ "$SCENARIO" != microphone ]; then
  if grep -q "/dev/video0 released" "$WORK/server.log"; then echo "ok: the camera is released"
  else echo "FAILED: the camera is released"; status=1; fi
fi
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then tail -n 80 "$WORK/server.log" || true; fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/devices_$SCENARIO.log"
exit $status
