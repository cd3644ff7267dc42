#!/usr/bin/env bash
# Installs what is needed, builds the server and starts it on the default port with the viewer
# page and a sample stream named "sample" (a Matroska file with a test pattern and a tone, made
# once into build/sample/). Extra arguments go to the server (for example -s- or a source URL
# such as screen://).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build-only
# The build folder of the tests, configured as they configure it: only the server is built here,
# and whatever the tests compiled (in this clone or, through the compiler cache, in another) is
# reused.
source scripts/build-settings.sh
cmake -S . -B build "${NORMAL_BUILD[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target stream-server
sample="$PWD/build/sample/sample.mkv"
bash scripts/make-sample.sh "$sample"
exec ./build/src/stream-server -w ./html -n sample -u "file://$sample" -U "file://$sample" "$@"
