#!/usr/bin/env bash
# Takes the figures of bench/README.md: the in-process intake benchmark, then the real-socket
# receive benchmark a few times per configuration (interleaved, so that a busy moment of the
# machine does not land on one configuration only), and prints the medians.
#   bench/run_rtp_bench.sh [build-dir] [runs] [seconds]
# The socket runs need root: rtp_receive_bench moves itself into a private network namespace
# (unshare -n, lo up), so nothing it sends can leave the machine.
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-5}
SECONDS_PER_RUN=${3:-10}
BIN="$BUILD/bench"
[ -x "$BIN/rtp_receive_bench" ] || { echo "build first: $BIN/rtp_receive_bench missing" >&2; exit 2; }

echo "== machine"
echo "cores: $(nproc)  cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== in-process intake (median of 5)"
"$BIN/depacketize_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -E "^(Benchmark|BM_.*_median)"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

CONFIGS=("streamkit packet" "bare packet" "streamkit picture" "bare picture")
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
echo "== UDP on 127.0.0.1 at 20 Mbit/s, ${SECONDS_PER_RUN} s per run, ${RUNS} runs each"
for ((run = 1; run <= RUNS; run++)); do
  for config in "${CONFIGS[@]}"; do
    set -- $config
    line=$("$BIN/rtp_receive_bench" --seconds "$SECONDS_PER_RUN" --mbps 20 --receiver "$1" \
      --pacing "$2" 2>/dev/null) || { echo "run failed ($config): $line" >&2; exit 1; }
    echo "$line" | tee -a "$LOG"
  done
done

echo "== medians (min..max of the runs in brackets)"
printf '%-10s %-8s %22s %20s %10s %10s\n' receiver pacing core_share_pct us_per_packet packets/s wakeups/s
for config in "${CONFIGS[@]}"; do
  set -- $config
  lines=$(grep "^receiver=$1 pacing=$2 " "$LOG")
  values() { echo "$lines" | while read -r l; do echo "$l" | field "$1"; done; }
  spread() { values "$1" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "[%s..%s]", lo, hi }'; }
  share="$(values core_share_pct | median) $(spread core_share_pct)"
  perPacket="$(values us_per_packet | median) $(spread us_per_packet)"
  packets=$(values packets_sent | median)
  wakeups=$(values wakeups | median)
  printf '%-10s %-8s %22s %20s %10.0f %10.0f\n' "$1" "$2" "$share" "$perPacket" \
    "$(echo "$packets / $SECONDS_PER_RUN" | bc -l)" "$(echo "$wakeups / $SECONDS_PER_RUN" | bc -l)"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
