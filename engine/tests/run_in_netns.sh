#!/bin/sh
# Runs a command inside a private network namespace with loopback and a veth pair in the
# RFC 2544 test range, so that nothing it sends can leave the machine.
set -e
exec unshare -rn sh -c '
  ip link set lo up
  ip link add veth0 type veth peer name veth1
  ip addr add 198.18.0.1/24 dev veth0
  ip addr add 198.18.0.2/24 dev veth1
  ip link set veth0 up
  ip link set veth1 up
  ip route add default via 198.18.0.2 dev veth0
  exec "$@"' netns "$@"
