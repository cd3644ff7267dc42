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
if ! command -v node >/dev/null || [ ! -x /usr/bin/chromium ] || ! command -v Xvfb >/dev/null ||
   ! command -v openbox >/dev/null || ! command -v xclock >/dev/null ||
   ! command -v pulseaudio >/dev/null ||
   ! (cd "$HERE" && node -e "require.resolve('playwright-core')" 2>/dev/null); then
  echo "skipped: needs node, /usr/bin/chromium, Xvfb, openbox, xclock, pulseaudio and playwright-core"
  exit 77
fi
if [ "${DEVICES_IN_NETNS:-}" != 1 ]; then
  exec env DEVICES_IN_NETNS=1 "$ROOT/tests/netns/run-in-netns.sh" "$0" "$@"
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

EXTRA=()
unset DISPLAY
export PULSE_SERVER="unix:/nonexistent/pulse/native"
case "$SCENARIO" in
camera|configured)
  # A free display number, chosen by Xvfb itself (test runs may overlap).
  exec 5>"$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$WORK/display")"
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  xclock -title clockwin >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 0x && break
    sleep 0.1
  done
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
"$SERVER_BIN" -H 127.0.0.1:$PORT -s- -w "$ROOT/html" -vvv ${EXTRA[@]+"${EXTRA[@]}"} > "$WORK/server.log" 2>&1 &
SERVER=$!
PIDS+=($SERVER)
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
  sleep 0.1
done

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
