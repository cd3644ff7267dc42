#!/bin/bash
# Checks the viewer page (html/) in both signalling modes against a relay that stands in for the
# server. Runs inside a private network namespace of its own (tests/netns/run-in-netns.sh); needs
# /usr/bin/chromium, node and the npm package playwright-core (found through NODE_PATH or a
# node_modules directory above this one). With SCREENSHOT_DIR set, pictures of the page at each
# window size checked go there.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
source "$ROOT/tests/e2e/scenario_lib.sh"
e2e_require node chromium playwright
e2e_enter_netns "$0" "$@"
e2e_make_workdir

[ -z "${SCREENSHOT_DIR:-}" ] || mkdir -p "$SCREENSHOT_DIR"
PORT=8080
/usr/bin/python3 "$HERE/relay_server.py" "$ROOT/html" "$PORT" >"$WORK/requests" &
PIDS+=($!)
wait_for_port $PORT
status=0
for mode in api whep; do
  timeout 90 node "$HERE/check_viewer.js" "http://127.0.0.1:$PORT" "$mode" "${SCREENSHOT_DIR:-}" || status=1
done
# The page's requests, to see what it sent when a check failed.
[ $status -eq 0 ] || cat "$WORK/requests"
exit $status
