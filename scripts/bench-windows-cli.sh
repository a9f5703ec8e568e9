#!/usr/bin/env bash
# Figures of kilnwise-cli.exe under Wine, printed, never judged: the sample firmware to one paced
# simulated controller, and to 40 at once (COM20-COM59, more handles than one
# WaitForMultipleObjects takes), with the wall time against one and the CPU the program used.
# Needs the Windows build (default build/win, configured with KILNWISE_SIM).
#   scripts/bench-windows-cli.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/win}")
cmake --build "$build" --target kilnwise-cli >/dev/null
sim=$(sed -n 's/^KILNWISE_SIM:FILEPATH=//p' "$build/CMakeCache.txt")
[ -x "$sim" ] || { echo "the build has no KILNWISE_SIM" >&2; exit 2; }
export WINEPREFIX="$build/wineprefix"
export KW_E2E_IMAGE=$PWD/packaging/sample/furn_demo.hex
echo "kilnwise-cli.exe under Wine, the sample firmware to paced simulators"
declare -A wall
for count in 1 40; do
  line=$(KW_E2E_CONTROLLERS=$count bash tests/win/cli-e2e.sh many "$build/src/kilnwise-cli.exe" "$sim" COM20 | grep '^many:')
  echo "  $line"
  wall[$count]=$(sed -n 's/.*bytes each: \([0-9.]*\) s wall.*/\1/p' <<<"$line")
done
python3 -c "import sys; one, forty = map(float, sys.argv[1:]); print(f'  40 against one: {100 * (forty - one) / one:+.1f} %')" "${wall[1]}" "${wall[40]}"
