#!/usr/bin/env bash
# Starts Kilnwise under Xvfb and saves a PNG of its window, for review on a machine without a
# screen.   scripts/screenshot.sh [OUT.png] [--english]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-kilnwise.png}"); shift || true
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKILNWISE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target kilnwise
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1024x768x24" build/release/src/kilnwise --screenshot "$out" "$@"
echo "screenshot: $out"
