#!/bin/bash
# A browser that sends its camera and microphone (Chromium's fake devices) to the real server,
# which only receives: browser_sends.js checks the server's sinks through its log ("-vvvv" for the
# per-frame lines), the peer listing and the hang-up. Runs inside a private network namespace of
# its own (tests/netns/run-in-netns.sh); no screen needed.
#   run.sh SERVER_BINARY
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
SERVER_BIN=$1
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir
unset DISPLAY

PORT=8000
e2e_start_server "$SERVER_BIN" $PORT -vvvv

status=0
timeout 100 node "$HERE/browser_sends.js" "http://127.0.0.1:$PORT" "$WORK/server.log" || status=1
if ! kill -0 $SERVER 2>/dev/null; then echo "FAILED: the server died"; status=1; fi
if [ $status -ne 0 ]; then grep -av "OnFrame\|OnData" "$WORK/server.log" | tail -n 80 || true; fi
[ -z "${E2E_LOG_DIR:-}" ] || cp "$WORK/server.log" "$E2E_LOG_DIR/browser_sends.log"
exit $status
