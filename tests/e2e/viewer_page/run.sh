#!/bin/bash
# Checks the viewer page (html/) in both signalling modes against a relay that stands in for the
# server. Runs inside a private network namespace of its own; needs /usr/bin/chromium, node and
# the npm package playwright-core (found through NODE_PATH or a node_modules directory above).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
if [ "${IN_TEST_NAMESPACE:-}" != 1 ]; then
  exec unshare -n env IN_TEST_NAMESPACE=1 "$0" "$@"
fi
# Chromium gathers no candidate with loopback alone: add a veth pair in the test range.
ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 198.18.0.1/24 dev veth0
ip addr add 198.18.0.2/24 dev veth1
ip link set veth0 up
ip link set veth1 up
ip route add default via 198.18.0.2 dev veth0

PORT=8080
/usr/bin/python3 "$HERE/relay_server.py" "$ROOT/html" "$PORT" > "${TMPDIR:-/tmp}/viewer_page_requests.log" &
SERVER=$!
trap 'kill $SERVER 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
  sleep 0.1
done
status=0
for mode in api whep; do
  timeout 60 node "$HERE/check_viewer.js" "http://127.0.0.1:$PORT" "$mode" "${SCREENSHOT_DIR:+$SCREENSHOT_DIR/viewer-$mode.png}" || status=1
done
exit $status
