#!/usr/bin/env bash
# Runs a command inside a private network namespace, so that nothing it opens can reach beyond
# this machine. The namespace has "lo" up and a veth pair with addresses of the RFC 2544 test
# range and a default route through it (WebRTC stacks gather no candidate with "lo" alone).
#   tests/netns/run-in-netns.sh command [args...]
# As root the namespace is made with `unshare -n`; otherwise inside a user namespace as well.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi

if [ "${RUN_IN_NETNS_INSIDE:-}" != "1" ]; then
  export RUN_IN_NETNS_INSIDE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net -- "$0" "$@"
  fi
  exec unshare --net --map-root-user -- "$0" "$@"
fi
unset RUN_IN_NETNS_INSIDE

ip link set lo up
ip link add veth0 type veth peer name veth1
ip addr add 198.18.0.1/24 dev veth0
ip addr add 198.18.0.2/24 dev veth1
ip link set veth0 up
ip link set veth1 up
ip route add default via 198.18.0.2 dev veth0

exec "$@"
