#!/usr/bin/env bash
# Runs a command on an X desktop of its own: a private Xvfb server (1024x768, on the first free
# display number) with the openbox window manager when it is installed. The command gets DISPLAY
# and the xcb platform; server and window manager end with it.
#   tests/x11/on_xvfb.sh [--no-wm] COMMAND [ARGS...]
set -euo pipefail
wm_wanted=1
if [ "${1:-}" = "--no-wm" ]; then wm_wanted=0; shift; fi
[ $# -gt 0 ] || { echo "usage: on_xvfb.sh [--no-wm] COMMAND [ARGS...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "on_xvfb: Xvfb is missing (bash scripts/setup.sh)" >&2; exit 1; }
command -v xprop >/dev/null || { echo "on_xvfb: xprop is missing (bash scripts/setup.sh --test)" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
wm_pid=""
finish() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

# -displayfd: the server picks a free display number and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  grep -q '^[0-9]' "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "on_xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
grep -q '^[0-9]' "$work/display" || { echo "on_xvfb: Xvfb gave no display number" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The server answers once a client can read its root window.
for _ in $(seq 200); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.05
done

if [ "$wm_wanted" = 1 ] && command -v openbox >/dev/null; then
  # The window manager is up once it names its check window on the root. A start that loses a
  # race for the fresh server is tried again.
  for attempt in 1 2 3; do
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break 2
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$wm_pid" 2>/dev/null || true
    wm_pid=""
    [ "$attempt" = 3 ] && { cat "$work/wm.log" >&2; echo "on_xvfb: openbox did not start" >&2; exit 1; }
    sleep 0.2
  done
fi

export QT_QPA_PLATFORM=xcb
"$@"
