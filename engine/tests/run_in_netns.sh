#!/bin/sh
# Runs a command inside a private network namespace with loopback and a veth pair in the
# RFC 2544 test range, so that nothing it sends can leave the machine. The pair is not named
# veth*: libnice skips interfaces with that prefix when it gathers candidates.
# Exits 77 (skipped) where no network namespace can be made.
if ! unshare -rn ip link set lo up >/dev/null 2>&1; then
  echo "cannot make a private network namespace here: skipped"
  exit 77
fi
exec unshare -rn sh -c '
  set -e
  ip link set lo up
  ip link add lan0 type veth peer name lan1
  ip addr add 198.18.0.1/24 dev lan0
  ip addr add 198.18.0.2/24 dev lan1
  ip link set lan0 up
  ip link set lan1 up
  ip route add default via 198.18.0.2 dev lan0
  exec "$@"' netns "$@"
