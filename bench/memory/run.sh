#!/bin/bash
# Opens and closes a screen source through 200 calls (or --cycles N) against build/src/stream-server
# inside a private network namespace, printing threads, descriptors and resident memory.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
export STREAMER_BIN="${STREAMER_BIN:-$ROOT/build/src/stream-server}"
[ -x "$STREAMER_BIN" ] || { echo "build first: $STREAMER_BIN missing" >&2; exit 2; }
exec "$ROOT/tests/netns/run-in-netns.sh" python3 "$ROOT/bench/memory/source_cycles.py" "$@"
