#!/usr/bin/env bash
# Installs what is needed, builds every program of Kilnwise in Release (kilnwise, kilnwise-cli,
# kilnwise-sim, so that "cmake --install build/release" finds them all) and starts the window.
# Arguments go to kilnwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "run: configuring build/release"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKILNWISE_TESTS=OFF -DKILNWISE_BENCHMARKS=OFF >/dev/null
echo "run: building kilnwise, kilnwise-cli and kilnwise-sim"
cmake --build build/release -j"$(nproc)"
echo "run: starting build/release/src/kilnwise $*"
exec build/release/src/kilnwise "$@"
