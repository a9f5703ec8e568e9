#!/usr/bin/env bash
# Figures of waiting on a COM port under Wine, printed, never judged: bench-port-wait.exe waits
# on a pseudo-terminal (whose far end echoes) for a few seconds in each way a program can wait
# for input, once on a silent line and once with a byte every 10 ms, and prints how often the
# wait came back, how often with nothing, and the CPU it used; the CPU Linux counted for the run
# (Wine's start and the echoing far end included) follows each line. Needs the Windows build
# (default build/win).
#   scripts/bench-windows-port-wait.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/win}")
seconds=${2:-5}
cmake --build "$build" --target bench-port-wait >/dev/null
export WINEPREFIX="$build/wineprefix"
bench="$build/benchmarks/win/bench-port-wait.exe"
echo "waiting on a COM port under Wine for $seconds s (a pseudo-terminal that echoes)"
TIMEFORMAT="    the run as Linux counts it (with Wine's start and the far end): %U s user, %S s system CPU"
for mode in comm-event comm-event-status read read-block; do
  for every in 0 10; do
    { time bash tests/win/with-com-peer.sh "$bench" COM9 "$mode" "$seconds" "$every" | tr -d '\r' | sed 's/^/  /'; } 2>&1
  done
done
