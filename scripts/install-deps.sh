#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the server needs, and builds
# CivetWeb with the OpenSSL 3 API from Debian's own source package (Debian's binary loads OpenSSL
# under 1.1 names at run time and crashes on the first TLS connection), and libsrtp2 on OpenSSL.
# Our own small patch makes CivetWeb's WebSocket reader refuse unmasked and oversized frames
# before buffering them.
# Safe to run again: what is already there is skipped.
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "$0")" && pwd)"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

BUILD_PACKAGES=(
  build-essential cmake pkg-config dpkg-dev git ccache
  libjsoncpp-dev prometheus-cpp-dev libyuv-dev libssl-dev zlib1g-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev libnice-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  libvpx-dev libopenh264-dev libavcodec-dev libavutil-dev libswscale-dev libopus-dev libjpeg62-turbo-dev
  libx11-dev libxext-dev libxcomposite-dev libxrandr-dev libxdamage-dev libxfixes-dev libpulse-dev libasound2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libusrsctp-dev
)
# What the run command needs beyond the build: ffmpeg makes its sample stream.
RUN_PACKAGES=(ffmpeg)
TEST_PACKAGES=(
  python3 python3-gi gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0 gir1.2-gst-rtsp-server-1.0
  python3-websocket gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-x
  ffmpeg xvfb openbox x11-utils x11-apps pulseaudio pulseaudio-utils
  chromium iproute2 util-linux procps curl openssl
  clang-14 libclang-rt-14-dev
)

wait_for_dpkg_lock() {
  local waited=0
  while fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1; do
    [ "$waited" -ge 600 ] && { echo "dpkg lock held for 10 minutes" >&2; return 1; }
    sleep 2; waited=$((waited + 2))
  done
}

missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}

install_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  wait_for_dpkg_lock
  $SUDO apt-get update -q
  wait_for_dpkg_lock
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing
}

# deb-src lines are derived from the machine's own apt sources, so no host is named here.
enable_source_packages() {
  local list=/etc/apt/sources.list.d/debian-src-for-civetweb.sources
  [ -f "$list" ] && return 0
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$list" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee "${list%.sources}.list" >/dev/null
    list="${list%.sources}.list"
  fi
  wait_for_dpkg_lock
  $SUDO apt-get update -q
}

CIVETWEB_PREFIX=/opt/civetweb-openssl3
build_civetweb() {
  [ -f "$CIVETWEB_PREFIX/.built-3" ] && return 0
  enable_source_packages
  local work
  work=$(mktemp -d)
  (cd "$work" && apt-get source -q civetweb >/dev/null)
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'civetweb-*' | head -n 1)
  [ -n "$src" ] || { echo "civetweb source package not found" >&2; return 1; }
  patch -p1 -d "$src" < "$SCRIPT_DIR/civetweb-websocket-limits.patch"
  $SUDO mkdir -p "$CIVETWEB_PREFIX/include" "$CIVETWEB_PREFIX/lib"
  local flags="-O2 -fPIC -DOPENSSL_API_3_0 -DNO_SSL_DL -DUSE_WEBSOCKET -DUSE_IPV6 -DNO_CGI -DNO_CACHING -DREENTRANT_TIME"
  # One WebSocket frame holds at most what an API request body may (1 MiB).
  flags="$flags -DWEBSOCKET_MAX_FRAME_BYTES=1048576"
  gcc $flags -I"$src/include" -c "$src/src/civetweb.c" -o "$work/civetweb.o"
  g++ $flags -I"$src/include" -c "$src/src/CivetServer.cpp" -o "$work/CivetServer.o"
  ar rcs "$work/libcivetweb-openssl3.a" "$work/civetweb.o" "$work/CivetServer.o"
  $SUDO cp "$src/include/civetweb.h" "$src/include/CivetServer.h" "$CIVETWEB_PREFIX/include/"
  $SUDO cp "$work/libcivetweb-openssl3.a" "$CIVETWEB_PREFIX/lib/"
  grep -m1 -E '^#define CIVETWEB_VERSION ' "$src/include/civetweb.h" | $SUDO tee "$CIVETWEB_PREFIX/VERSION" >/dev/null
  $SUDO rm -f "$CIVETWEB_PREFIX/.built-2"
  $SUDO touch "$CIVETWEB_PREFIX/.built-3"
  rm -rf "$work"
}

# libsrtp2 with OpenSSL's ciphers, from Debian's own source package: Debian builds it on NSS, which
# makes and destroys a cipher context for every packet. The engine links this copy (same soname),
# so the GStreamer srtp plugin uses it too.
SRTP_PREFIX=/opt/srtp2-openssl
build_srtp_openssl() {
  # Rebuilt whenever Debian's own package changes, so that a fix that reaches Debian's copy
  # reaches this one too (the plug-in runs on this copy only).
  local version marker
  version=$(dpkg-query -W -f='${Version}' libsrtp2-1 2>/dev/null || echo unknown)
  marker="$SRTP_PREFIX/.built-2-$version"
  [ -f "$marker" ] && return 0
  enable_source_packages
  local work
  work=$(mktemp -d)
  # The source of the version installed, when the archive still has it.
  (cd "$work" && { apt-get source -q "libsrtp2=$version" >/dev/null 2>&1 ||
    apt-get source -q libsrtp2 >/dev/null; })
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'libsrtp2-*' | head -n 1)
  [ -n "$src" ] || { echo "libsrtp2 source package not found" >&2; return 1; }
  (cd "$src" && ./configure -q --enable-openssl --prefix="$SRTP_PREFIX" >/dev/null &&
    make -s -j"$(nproc)" shared_library >/dev/null && $SUDO make -s install >/dev/null)
  $SUDO rm -f "$SRTP_PREFIX"/.built-*
  $SUDO touch "$marker"
  rm -rf "$work"
}

install_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
build_civetweb
build_srtp_openssl
if [ "${1:-}" != "--build-only" ]; then
  install_packages "${TEST_PACKAGES[@]}"
  # A machine may already carry Node.js with its own npm; Debian's npm conflicts with that one.
  command -v npm >/dev/null 2>&1 || install_packages nodejs npm
  # The browser tests drive Debian's Chromium through playwright-core (it downloads no browser).
  e2e="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
  if [ -f "$e2e/package-lock.json" ] && [ ! -d "$e2e/node_modules/playwright-core" ]; then
    (cd "$e2e" && npm ci --no-audit --no-fund)
  fi
  # The receive-only viewers of the fan-out benchmark and its smoke test (werift).
  fanout="$(cd "$(dirname "$0")/.." && pwd)/bench/fanout"
  if [ -f "$fanout/package-lock.json" ] && [ ! -d "$fanout/node_modules/werift" ]; then
    (cd "$fanout" && npm ci --no-audit --no-fund)
  fi
fi
echo "dependencies ready"
