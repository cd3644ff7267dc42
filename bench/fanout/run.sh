#!/bin/bash
# Fan-out benchmark: receive-only viewers (bench/fanout/fanout.js) of one source of the server,
# inside a private network namespace (engine/tests/run_in_netns.sh: its pair is not named veth*,
# which the viewers' ICE would skip), with a fresh server for every viewer count.
#   bench/fanout/run.sh [--shared-transport] [screen|passthrough] [SERVER_BINARY]
# --shared-transport  the server answers over its shared transport (field trial
#              "WebRTC-Engine-SharedTransport/Enabled/"; also FANOUT_SHARED_TRANSPORT=1); the
#              labels get "-shared".
# screen       a 1280x720 virtual screen with moving content, "fps=30", VP8 (transcoded), through
#              "/api/call" and through the server's own offer ("/api/createOffer", "/api/setAnswer")
#              side by side (labels "screen-vp8" and "screen-vp8-offer"; FANOUT_FLOWS="call" for
#              the first alone);
# passthrough  a 1080p30 H.264 RTSP camera at 2 Mbit/s (the RTSP test fixture), with "-o" (passed
#              through) and without it (decoded and encoded again, same stream), side by side.
# Environment: FANOUT_COUNTS (default "1 10 50 100" for screen, "1 10 50" for passthrough),
# FANOUT_SECONDS (measuring window, default 10), FANOUT_RESULTS (JSON lines kept, default
# build/fanout_MODE.jsonl), FANOUT_SERVER_ARGS (more server options, e.g. -vv), FANOUT_LOG_DIR
# (keeps the server logs), FANOUT_PATTERN (screen content). Prints a summary table with the
# marginal figures at the end.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SHARED_TRANSPORT=${FANOUT_SHARED_TRANSPORT:-}
if [ "${1:-}" = --shared-transport ]; then
  SHARED_TRANSPORT=1
  shift
fi
MODE=${1:-screen}
SERVER_BIN=$(realpath "${2:-$ROOT/build/src/stream-server}")
RESULTS=${FANOUT_RESULTS:-$ROOT/build/fanout_$MODE.jsonl}
case "$MODE" in
  screen) COUNTS=${FANOUT_COUNTS:-1 10 50 100} ;;
  passthrough) COUNTS=${FANOUT_COUNTS:-1 10 50} ;;
  *) echo "usage: $0 [screen|passthrough] [SERVER_BINARY]" >&2; exit 2 ;;
esac

if [ "${FANOUT_IN_NETNS:-}" != 1 ]; then
  [ -d "$HERE/node_modules/werift" ] || (cd "$HERE" && npm ci --no-audit --no-fund >/dev/null)
  : > "$RESULTS"
  FANOUT_IN_NETNS=1 FANOUT_RESULTS=$RESULTS FANOUT_SHARED_TRANSPORT=$SHARED_TRANSPORT \
    "$ROOT/engine/tests/run_in_netns.sh" "$0" "$MODE" "$SERVER_BIN"
  exec node "$HERE/summarize.js" "$RESULTS"
fi

source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_make_workdir

start_screen() {
  e2e_start_screen
  # Something that changes every frame, over the whole screen: moving colour bars keep the VP8
  # encoder near its target rate (FANOUT_PATTERN=ball: a ball on black, about 60 kbit/s).
  # shellcheck disable=SC2086
  gst-launch-1.0 -q videotestsrc ${FANOUT_PATTERN:-pattern=smpte horizontal-speed=8} ! \
    video/x-raw,width=1280,height=720,framerate=30/1 ! ximagesink >/dev/null 2>&1 &
  PIDS+=($!)
}

start_camera() {
  /usr/bin/python3 "$ROOT/mediaclient/tests/fixtures/rtsp_server.py" --address 127.0.0.1 --port 8554 \
    --lifetime 3600 --unshared >"$WORK/rtsp.log" 2>&1 &
  PIDS+=($!)
  wait_for_port 8554
}

SERVER=
start_server() {
  # shellcheck disable=SC2086
  "$SERVER_BIN" -H 127.0.0.1:8000 -s- -w "$ROOT/html" ${FANOUT_SERVER_ARGS:-} "$@" > "$WORK/server.log" 2>&1 &
  SERVER=$!
  PIDS+=($SERVER)
  wait_for_port 8000
}

stop_server() {
  kill "$SERVER" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$SERVER" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$SERVER" 2>/dev/null || true
  wait "$SERVER" 2>/dev/null || true
}

# One run: fresh server (extra arguments in $2), N ($6) viewers of $3 with options $4 and codec $5,
# through the signalling flow $7 (call or offer).
run_viewers() {
  local label=$1 server_args=$2 url=$3 options=$4 codec=$5 viewers=$6 flow=${7:-call}
  [ "$flow" = call ] || label="$label-$flow"
  if [ -n "$SHARED_TRANSPORT" ]; then
    server_args="$server_args -W WebRTC-Engine-SharedTransport/Enabled/"
    label="$label-shared"
  fi
  # shellcheck disable=SC2086
  start_server $server_args
  echo "$label: $viewers viewer(s)..." >&2
  timeout $((300 + 5 * viewers)) node "$HERE/fanout.js" --server-pid "$SERVER" --viewers "$viewers" \
    --url "$url" --options "$options" --codec "$codec" --flow "$flow" --seconds "${FANOUT_SECONDS:-10}" --join --label "$label" \
    >> "$RESULTS" || echo "$label: $viewers viewer(s) failed" >&2
  if [ -n "$SHARED_TRANSPORT" ] && grep -q "The shared transport cannot answer" "$WORK/server.log"; then
    echo "$label: some viewers were answered by webrtcbin:" >&2
    grep -a "The shared transport cannot answer" "$WORK/server.log" | sort | uniq -c | head -n 3 >&2
  fi
  if grep -q "cannot take this answer" "$WORK/server.log"; then
    echo "$label: the shared transport refused some answers:" >&2
    grep -a "cannot take this answer" "$WORK/server.log" | sort | uniq -c | head -n 3 >&2
  fi
  [ -z "${FANOUT_LOG_DIR:-}" ] || cp "$WORK/server.log" "$FANOUT_LOG_DIR/${label}_$viewers.log"
  stop_server
}

case "$MODE" in
  screen)
    start_screen
    for viewers in $COUNTS; do
      for flow in ${FANOUT_FLOWS:-call offer}; do
        run_viewers screen-vp8 "" "screen://" "fps=30" VP8 "$viewers" "$flow"
      done
    done
    ;;
  passthrough)
    start_camera
    for viewers in $COUNTS; do
      run_viewers passthrough "-o" "rtsp://127.0.0.1:8554/camera1080-2m" "" H264 "$viewers"
      run_viewers transcoded "" "rtsp://127.0.0.1:8554/camera1080-2m" "" H264 "$viewers"
    done
    ;;
esac
