#!/bin/bash
# Checks the viewer page (html/) in both signalling modes against a relay that stands in for the
# server. Runs inside a private network namespace of its own (tests/netns/run-in-netns.sh); needs
# /usr/bin/chromium, node and the npm package playwright-core (found through NODE_PATH or a
# node_modules directory above this one).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
# Without the browser or its driver there is nothing to check: ctest reports a skip.
if ! command -v node >/dev/null || [ ! -x /usr/bin/chromium ] ||
   ! (cd "$HERE" && node -e "require.resolve('playwright-core')" 2>/dev/null); then
  echo "skipped: needs node, /usr/bin/chromium and the npm package playwright-core"
  exit 77
fi
if [ "${VIEWER_CHECK_IN_NETNS:-}" != 1 ]; then
  exec env VIEWER_CHECK_IN_NETNS=1 "$ROOT/tests/netns/run-in-netns.sh" "$0" "$@"
fi

PORT=8080
REQUESTS=$(mktemp)
/usr/bin/python3 "$HERE/relay_server.py" "$ROOT/html" "$PORT" > "$REQUESTS" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true; rm -f "$REQUESTS"' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
  sleep 0.1
done
status=0
for mode in api whep; do
  timeout 60 node "$HERE/check_viewer.js" "http://127.0.0.1:$PORT" "$mode" "${SCREENSHOT_DIR:+$SCREENSHOT_DIR/viewer-$mode.png}" || status=1
done
# The page's requests, to see what it sent when a check failed.
[ $status -eq 0 ] || cat "$REQUESTS"
exit $status
