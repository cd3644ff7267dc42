#!/usr/bin/env bash
# Installs what is needed, builds the server and starts it on the default port with the viewer
# page and a sample stream named "sample" (a Matroska file with a test pattern and a tone, made
# once into build/sample/). Extra arguments go to the server (for example -s- or a source URL
# such as screen://).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build-only
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target stream-server
sample="$PWD/build/sample/sample.mkv"
bash scripts/make-sample.sh "$sample"
exec ./build/src/stream-server -w ./html -n sample -u "file://$sample" -U "file://$sample" "$@"
