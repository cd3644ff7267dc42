#!/bin/sh
# Runs the RTSP integration tests inside a private network namespace (only "lo", with multicast
# routed to it), next to the RTSP server fixture and a self-signed certificate made for the run.
# Usage: run_rtsp_integration.sh <test binary> <fixture script> [gtest arguments]
set -eu
if [ "${RTSP_TEST_NETNS:-}" != 1 ]; then
  RTSP_TEST_NETNS=1 exec timeout 240 unshare -n "$0" "$@"
fi
binary=$1
fixture=$2
shift 2

ip link set lo up
ip link set lo multicast on
ip route add 224.0.0.0/4 dev lo

work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj /CN=localhost >/dev/null 2>&1
/usr/bin/python3 "$fixture" --port 8554 --tls-port 8555 --cert "$work/cert.pem" --key "$work/key.pem" \
  --silent-port 8556 --lifetime 200 >"$work/server.log" 2>&1 &
server=$!
tries=0
until grep -q READY "$work/server.log"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "RTSP server fixture did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
RTSP_SERVER_LOG="$work/server.log" RTSP_PORT=8554 RTSPS_PORT=8555 RTSP_SILENT_PORT=8556 "$binary" "$@" || status=$?
[ "$status" -eq 0 ] || { echo "--- RTSP server log ---" >&2; cat "$work/server.log" >&2; }
exit "$status"
