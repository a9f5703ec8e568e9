#!/usr/bin/env bash
# Figures of the Windows window under Wine, printed, never judged: the size of kilnwise.exe, its
# start to a shown window against a bare Win32 window, and one paced demo transfer (the sample
# firmware to the simulated furnace at 9600 baud) against the line rate, with the window's
# longest stall and the time the closing question takes to appear meanwhile; the question is
# answered with Esc through the X server, as a person answers it. Needs the Windows build (default
# build/win, configured with KILNWISE_SIM). It runs on an X desktop of its own with a window
# manager, as a person's desktop has one: without one, Wine holds the window's thread for about
# 2 s when a box closes (it waits for a window manager to take the box's X window away).
#   scripts/bench-windows-window.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/win}")
if [ -z "${KW_ON_XVFB:-}" ]; then
  KW_ON_XVFB=1 exec bash tests/x11/on_xvfb.sh bash "$0" "$build"
fi
cmake --build "$build" --target kilnwise kwdrive bench-window-start >/dev/null
sim=$(sed -n 's/^KILNWISE_SIM:FILEPATH=//p' "$build/CMakeCache.txt")
export WINEPREFIX="$build/wineprefix"
source tests/win/wine-env.sh
kw_wine_prefix_ready
exe="$build/src/kilnwise.exe" drive="$build/tests/win/kwdrive.exe" bench="$build/benchmarks/win/bench-window-start.exe"
work=$(mktemp -d)
link="$WINEPREFIX/ports/com58"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work" "$link"' EXIT

x86_64-w64-mingw32-strip -o "$work/kilnwise.exe" "$exe"
echo "kilnwise.exe: $(stat -c %s "$exe") bytes as built, $(stat -c %s "$work/kilnwise.exe") bytes stripped (as in the zip)"
echo "bare Win32 window:"
"$KW_WINE" "$bench" 10 "$(winepath_of "$bench")" --bare | tr -d '\r'
echo "kilnwise.exe:"
"$KW_WINE" "$bench" 10 "$(winepath_of "$exe")" | tr -d '\r'

size=$(stat -c %s packaging/sample/furn_demo.hex)
cp packaging/sample/furn_demo.hex "$work/"
"$sim" --target furnace --generation 2.0 --link "$link" >/dev/null 2>"$work/sim.log" &
for _ in $(seq 200); do [ -e "$link" ] && break; sleep 0.05; done
export KILNWISE_TEST_SEAM=58
"$KW_WINE" "$exe" >/dev/null 2>&1 &
cat >"$work/script.txt" <<EOS
window 30
file $(winepath_of "$work/furn_demo.hex")
click Button2
type-port COM58
enabled Button1 1
stopwatch start
click Button1
responsive 15
figures
stopwatch -
close
box 10 Выход
stopwatch the closing question shown (polled every 20 ms)
key Escape
box-gone 5
wait-log 120  Данные успешно переданы
stopwatch transfer (click to " Data sending succeeded")
figures
close
gone 10
EOS
"$KW_WINE" "$drive" "$(winepath_of "$work/script.txt")" | tr -d '\r'
python3 -c "print(f'line rate: $size bytes at 9600 baud 8N2 (872.7 bytes/s) take {$size/872.7:.2f} s')"
