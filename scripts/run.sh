#!/usr/bin/env bash
# Installs what is needed, builds Kilnwise in Release and starts it. Arguments go to kilnwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "run: configuring build/release"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKILNWISE_TESTS=OFF >/dev/null
echo "run: building"
cmake --build build/release -j"$(nproc)" --target kilnwise kilnwise-sim
echo "run: starting build/release/src/kilnwise $*"
exec build/release/src/kilnwise "$@"
