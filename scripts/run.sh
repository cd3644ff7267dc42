#!/usr/bin/env bash
# Installs what is needed, builds the server and starts it on the default port with the viewer
# page. Extra arguments go to the server (for example a source URL such as screen://).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --build-only
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target stream-server
exec ./build/src/stream-server -w ./html "$@"
