#!/bin/bash
# Runs one browser scenario (server_call.js, or whep_relay.js for whep and relay) against the
# real server, showing a virtual screen
# (Xvfb with a window manager and a clock window titled "clockwin"). Runs inside a private network
# namespace of its own (tests/netns/run-in-netns.sh).
#   run.sh SERVER_BINARY SCENARIO
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
SCENARIO=$2
if ! command -v node >/dev/null || [ ! -x /usr/bin/chromium ] || ! command -v Xvfb >/dev/null ||
   ! command -v openbox >/dev/null || ! command -v xclock >/dev/null ||
   ! (cd "$HERE" && node -e "require.resolve('playwright-core')" 2>/dev/null); then
  echo "skipped: needs node, /usr/bin/chromium, Xvfb, openbox, xclock and playwright-core"
  exit 77
fi
if [ "${SERVER_CALL_IN_NETNS:-}" != 1 ]; then
  exec env SERVER_CALL_IN_NETNS=1 "$ROOT/tests/netns/run-in-netns.sh" "$0" "$@"
fi

WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A free display number, chosen by Xvfb itself (test runs may overlap).
exec 5>"$WORK/display"
Xvfb -displayfd 5 -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$WORK/display")"
openbox >/dev/null 2>&1 &
PIDS+=($!)
xclock -title clockwin >/dev/null 2>&1 &
PIDS+=($!)

EXTRA=()
[ "$SCENARIO" = evict ] && EXTRA=(-m 1)
# The embedded TURN server on the namespace's own address; the server's peer connections and
# the page both get it through the ICE server list, and both are made relay-only.
[ "$SCENARIO" = relay ] &&
  EXTRA=(-Tuser:pass@198.18.0.1:3478 -W "WebRTC-FrameDropper/Disabled/WebRTC-Engine-IceRelayOnly/Enabled/")
[ "$SCENARIO" = call ] || [ -n "${E2E_VERBOSE:-}" ] && EXTRA+=(-vvv)  # info lines: the encoder settings
PORT=8000
"$SERVER_BIN" -H 127.0.0.1:$PORT -s- -w "$ROOT/html" -vv ${EXTRA[@]+"${EXTRA[@]}"} > "$WORK/server.log" 2>&1 &
SERVER=$!
PIDS+=($SERVER)
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
  sleep 0.1
done
# The window manager must have mapped the clock before a window call finds it by title.
for _ in $(seq 50); do
  xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 0x && break
  sleep 0.1
done

status=0
SCRIPT=server_call.js
case "$SCENARIO" in whep|relay) SCRIPT=whep_relay.js ;; esac
timeout 100 node "$HERE/$SCRIPT" "http://127.0.0.1:$PORT" "$SCENARIO" || status=1
if [ "$SCENARIO" = call ]; then
  # "bitrate=300000" (bits per second) set the encoder's target.
  if grep -q "320x240 300 kbps" "$WORK/server.log"; then echo "ok: bitrate option reaches the encoder"
  else echo "FAILED: bitrate option reaches the encoder"; status=1; fi
fi
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then
  grep -a "capture error\|conversion error\|WindowCapturer" "$WORK/server.log" | sort | uniq -c | head -n 10 || true
  grep -av "OnCaptureResult" "$WORK/server.log" | tail -n 80 || true
fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/server_call_$SCENARIO.log"
exit $status
