#!/bin/sh
# Runs the RTSP integration tests in a private network namespace, with the RTSP server fixture in
# a second, nested one joined by a veth pair (198.18.0.1 client, 198.18.0.2 server; RFC 2544 test
# range). Two namespaces because the server binds its multicast ports without address reuse, so a
# client on the same stack could not receive the group. Also makes the server's self-signed
# certificate for RTSPS. Usage: run_rtsp_integration.sh <test binary> <fixture script> [gtest args]
set -eu
if [ "${RTSP_TEST_NETNS:-}" != 1 ]; then
  RTSP_TEST_NETNS=1 exec timeout 240 unshare -n "$0" "$@"
fi
binary=$1
fixture=$2
shift 2
client_address=198.18.0.1
server_address=198.18.0.2

work=$(mktemp -d)
server=
probe=
cleanup() {
  for pid in $server $probe; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj /CN=localhost >/dev/null 2>&1

# The server's namespace: it waits for its end of the veth pair, then starts the fixture.
unshare -n sh -c '
  tries=0
  until ip link show veth1 >/dev/null 2>&1; do
    tries=$((tries + 1)); [ "$tries" -gt 100 ] && exit 1; sleep 0.05
  done
  ip link set lo up
  ip addr add '"$server_address"'/24 dev veth1
  ip link set veth1 up
  ip route add 224.0.0.0/4 dev veth1
  exec /usr/bin/python3 "$0" --address '"$server_address"' --port 8554 --tls-port 8555 \
    --cert "$1/cert.pem" --key "$1/key.pem" --silent-port 8556 --scripted-port 8557 --lifetime 200
' "$fixture" "$work" >"$work/server.log" 2>&1 &
server=$!

ip link set lo up
ip link add veth0 type veth peer name veth1
ip link set veth1 netns "$server"
ip addr add "$client_address/24" dev veth0
ip link set veth0 up
ip route add 224.0.0.0/4 dev veth0

# A TLS listener on this side's loopback, reached by name, shows the SNI that RTSPS sends.
/usr/bin/python3 "$(dirname "$fixture")/sni_probe.py" 127.0.0.1 8558 "$work/cert.pem" "$work/key.pem" 200 \
  >"$work/sni.log" 2>&1 &
probe=$!

tries=0
until grep -q READY "$work/server.log" && grep -q READY "$work/sni.log"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 150 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "RTSP server fixture did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done

status=0
RTSP_SERVER_LOG="$work/server.log" RTSP_SNI_LOG="$work/sni.log" RTSP_HOST=$server_address RTSP_PORT=8554 RTSPS_PORT=8555 RTSP_SILENT_PORT=8556 RTSP_SCRIPTED_PORT=8557 \
  "$binary" "$@" || status=$?
[ "$status" -eq 0 ] || { echo "--- RTSP server log ---" >&2; cat "$work/server.log" >&2; }
exit "$status"
