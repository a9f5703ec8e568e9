#!/usr/bin/env bash
# Screenshots of kilnwise.exe under Wine, in Russian and in English, mid-way through programming
# the simulated furnace with the sample firmware: on an X desktop of its own (Xvfb and openbox),
# driven by the Windows test driver. Needs the Windows build (default build/win, configured with
# KILNWISE_SIM) and its Linux simulator.
# At another DPI than 96 (144: 150 %) the window runs in a prefix of its own set to that DPI, and
# the pictures' names end with it (kilnwise-windows-ru-144.png).
#   scripts/screenshot-windows.sh [BUILD_DIR] [OUT_DIR] [DPI]   (default OUT_DIR packaging/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/win}")
out=$(realpath -m "${2:-packaging/screenshots}")
dpi=${3:-96}
if [ -z "${KW_ON_XVFB:-}" ]; then
  KW_ON_XVFB=1 exec bash tests/x11/on_xvfb.sh bash "$0" "$build" "$out" "$dpi"
fi
sim=$(sed -n 's/^KILNWISE_SIM:FILEPATH=//p' "$build/CMakeCache.txt")
[ -x "$sim" ] || { echo "screenshot-windows: no simulator (configure $build with -DKILNWISE_SIM=...)" >&2; exit 1; }
export WINEPREFIX="$build/wineprefix"
suffix=""
if [ "$dpi" != 96 ]; then
  export WINEPREFIX="$build/wineprefix-own"
  suffix="-$dpi"
fi
source tests/win/wine-env.sh
kw_wine_prefix_ready
set_dpi() { "$KW_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
[ "$dpi" = 96 ] || set_dpi "$dpi"
exe="$build/src/kilnwise.exe" drive="$build/tests/win/kwdrive.exe"
port=COM59 link="$WINEPREFIX/ports/com59"
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" "$link"
      if [ "$dpi" != 96 ]; then set_dpi 96; "$KW_WINESERVER" -k 2>/dev/null || true; fi' EXIT
mkdir -p "$out"
cp packaging/sample/furn_demo.hex "$work/furn_demo.hex"
export KILNWISE_TEST_SEAM=59

# The window's frame as the window manager drew it, cut from the screen.
shoot() {  # file
  local id x y w h l r t b
  id=$(xdotool search --onlyvisible --name '^Kilnwise' | head -1)
  eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/{print "x="$4} /Absolute upper-left Y/{print "y="$4}
                                   /Width:/{print "w="$2} /Height:/{print "h="$2}')"
  read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  xwd -root -silent | xwdtopnm 2>/dev/null |
    pamcut -left $((x - l)) -top $((y - t)) -width $((w + l + r)) -height $((h + t + b)) | pnmtopng >"$1"
  echo "screenshot-windows: $1"
}

for lang in ru en; do
  "$sim" --target furnace --generation 2.0 --link "$link" >/dev/null 2>"$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 200); do [ -e "$link" ] && break; sleep 0.05; done
  "$KW_WINE" "$exe" >/dev/null 2>&1 &
  kw_pid=$!
  {
    echo "window 30"
    [ "$lang" = en ] && echo "menu English1"
    echo "file $(winepath_of "$work/furn_demo.hex")"
    echo "click Button2"
    echo "type-port $port"
    echo "enabled Button1 1"
    echo "click Button1"
    echo "counter-above 30 9200"
    echo "hover Button1"
  } >"$work/part1.txt"
  "$KW_WINE" "$drive" "$(winepath_of "$work/part1.txt")" | tr -d '\r'
  sleep 0.3
  shoot "$out/kilnwise-windows-$lang$suffix.png"
  box=Выход; [ "$lang" = en ] && box=Quit
  printf 'window 5\nclose\nbox 10 %s\nanswer ok\ngone 10\n' "$box" >"$work/part2.txt"
  "$KW_WINE" "$drive" "$(winepath_of "$work/part2.txt")" | tr -d '\r'
  wait "$kw_pid" || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
done
