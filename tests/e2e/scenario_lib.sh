# Steps shared by the browser scenarios and benchmarks that run the real server. Sourced by their
# run.sh scripts, which set HERE (their own folder) and ROOT (the checkout) first.

# Ends the scenario as skipped (exit 77, which ctest reports as a skip) unless every need is met.
# A need is a command name, or one of: chromium, playwright (the npm package playwright-core),
# rtsp-fixture (gst-rtsp-server for /usr/bin/python3).
e2e_require() {
  local missing=() need
  for need in "$@"; do
    case "$need" in
      chromium) [ -x /usr/bin/chromium ] ;;
      playwright) (cd "$HERE" && node -e "require.resolve('playwright-core')") >/dev/null 2>&1 ;;
      rtsp-fixture)
        /usr/bin/python3 -c 'import gi; gi.require_version("GstRtspServer", "1.0")' >/dev/null 2>&1 ;;
      *) command -v "$need" >/dev/null ;;
    esac || missing+=("$need")
  done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "skipped: needs ${missing[*]}"
    exit 77
  fi
}

# Runs the calling script again inside a private network namespace of its own, so that nothing it
# starts can reach beyond this machine. Call it as: e2e_enter_netns "$0" "$@"
e2e_enter_netns() {
  if [ "${E2E_NETNS_SCRIPT:-}" != "$1" ]; then
    exec env E2E_NETNS_SCRIPT="$1" "$ROOT/tests/netns/run-in-netns.sh" "$@"
  fi
}

# WORK: a folder removed at exit. PIDS: the processes started here, ended at exit.
e2e_make_workdir() {
  WORK=$(mktemp -d)
  PIDS=()
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}

wait_for_port() {
  for _ in $(seq 150); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

# Waits up to SECONDS for a property of the root window to hold a window id.
#   root_window_has PROPERTY SECONDS
root_window_has() {
  for _ in $(seq $(($2 * 10))); do
    timeout 5 xprop -root "$1" 2>/dev/null | grep -q 0x && return 0
    sleep 0.1
  done
  return 1
}

# A 1280x720 virtual screen on a display number that Xvfb chooses itself (runs may overlap), with
# a window manager that runs before this returns; exports DISPLAY. "-noreset": a server that resets
# when its last client leaves can leave a client that connects meanwhile waiting for ever.
e2e_start_screen() {
  exec 5>"$WORK/display"
  Xvfb -displayfd 5 -screen 0 1280x720x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 300); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$WORK/display")"
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  # A loaded machine starts X clients slowly.
  root_window_has _NET_SUPPORTING_WM_CHECK 30 || echo "no window manager after 30 s" >&2
}

# A clock window titled "clockwin", managed by the window manager before this returns: a window
# call finds it by title among the managed windows. A window manager that has just started can
# miss a map request, so an unmanaged clock is started again.
e2e_start_clock_window() {
  local clock
  for _ in 1 2 3; do
    xclock -title clockwin >/dev/null 2>&1 &
    clock=$!
    PIDS+=($clock)
    root_window_has _NET_CLIENT_LIST 10 && return 0
    kill $clock 2>/dev/null || true
  done
  echo "the clock window is not managed" >&2
}

# Starts the server under test on 127.0.0.1:PORT with its log in $WORK/server.log; sets SERVER.
#   e2e_start_server BINARY PORT [server options...]
e2e_start_server() {
  local binary=$1 port=$2
  shift 2
  "$binary" -H 127.0.0.1:"$port" -s- -w "$ROOT/html" "$@" >"$WORK/server.log" 2>&1 &
  SERVER=$!
  PIDS+=($SERVER)
  if ! wait_for_port "$port"; then
    tail -n 40 "$WORK/server.log" >&2
    return 1
  fi
}
