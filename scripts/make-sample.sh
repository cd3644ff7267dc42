#!/usr/bin/env bash
# Makes the sample stream of the run command, once: a Matroska file of five minutes with a test
# pattern (H.264) and a beeping tone (Opus), made by ffmpeg so that nothing binary is kept in the
# repository.
#   make-sample.sh OUTPUT.mkv [SECONDS]
set -euo pipefail
out=$1
seconds=${2:-300}
[ -s "$out" ] && exit 0
mkdir -p "$(dirname "$out")"
tmp="$out.partial.mkv"
trap 'rm -f "$tmp"' EXIT
echo "making the sample stream $out (once)"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc=size=640x360:rate=25" \
  -f lavfi -i "sine=frequency=440:beep_factor=2:sample_rate=48000" \
  -t "$seconds" -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -tune zerolatency -crf 28 -g 50 -pix_fmt yuv420p \
  -c:a libopus -b:a 32k -ac 2 "$tmp"
mv "$tmp" "$out"
