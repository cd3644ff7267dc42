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
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium Xvfb openbox xclock playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir
e2e_start_screen
e2e_start_clock_window

EXTRA=()
[ "$SCENARIO" = evict ] && EXTRA=(-m 1)
# The embedded TURN server on the namespace's own address; the server's peer connections and
# the page both get it through the ICE server list, and both are made relay-only.
[ "$SCENARIO" = relay ] &&
  EXTRA=(-Tuser:pass@198.18.0.1:3478 -W "WebRTC-FrameDropper/Disabled/WebRTC-Engine-IceRelayOnly/Enabled/")
# Info lines: the encoder settings, the media path of the server's offer.
[ "$SCENARIO" = call ] || [ "$SCENARIO" = offer ] || [ -n "${E2E_VERBOSE:-}" ] && EXTRA+=(-vvv)
# E2E_SERVER_ARGS: more server options, e.g. -W "WebRTC-Engine-SharedTransport/Enabled/".
# shellcheck disable=SC2206
[ -n "${E2E_SERVER_ARGS:-}" ] && EXTRA+=(${E2E_SERVER_ARGS})
PORT=8000
e2e_start_server "$SERVER_BIN" $PORT -vv ${EXTRA[@]+"${EXTRA[@]}"}

status=0
SCRIPT=server_call.js
case "$SCENARIO" in whep|relay) SCRIPT=whep_relay.js ;; esac
timeout 100 node "$HERE/$SCRIPT" "http://127.0.0.1:$PORT" "$SCENARIO" || status=1
if [ "$SCENARIO" = call ]; then
  # "bitrate=300000" (bits per second) set the encoder's target.
  if grep -q "320x240 300 kbps" "$WORK/server.log"; then echo "ok: bitrate option reaches the encoder"
  else echo "FAILED: bitrate option reaches the encoder"; status=1; fi
fi
if [ "$SCENARIO" = offer ]; then
  # The server's own offer goes over the shared transport unless it is disabled.
  path="the shared transport"
  case "${E2E_SERVER_ARGS:-}" in *SharedTransport/Disabled*) path="webrtcbin" ;; esac
  offered="webrtcbin"
  grep -q "Offering over the shared transport" "$WORK/server.log" && offered="the shared transport"
  if [ "$offered" = "$path" ]; then echo "ok: the offer goes over $path"
  else echo "FAILED: the offer goes over $offered, not $path"; status=1; fi
fi
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then
  grep -a "capture error\|conversion error\|WindowCapturer" "$WORK/server.log" | sort | uniq -c | head -n 10 || true
  grep -av "OnCaptureResult" "$WORK/server.log" | tail -n 80 || true
fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/server_call_$SCENARIO.log"
exit $status
