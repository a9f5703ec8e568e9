#!/usr/bin/env bash
# Screenshots for review on a machine without a screen.
#   scripts/screenshot.sh [OUT.png] [--english]   the main window under Xvfb
#   scripts/screenshot.sh --dialogs [DIR]         the About box, the file dialog and the closing
#       question in Russian and English, on an X desktop with a window manager, so that each
#       shows its caption; taken by the desktop test while it checks those captions
#       (default DIR: packaging/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
chmod 700 "$XDG_RUNTIME_DIR"

if [ "${1:-}" = "--dialogs" ]; then
  dir=$(realpath -m "${2:-packaging/screenshots}")
  bash scripts/setup.sh --test
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/test -j"$(nproc)" --target test_desktop
  mkdir -p "$dir"
  KW_SCREENSHOT_DIR="$dir" LC_ALL=C.UTF-8 bash tests/x11/on_xvfb.sh build/test/tests/test_desktop \
    --gtest_filter=DesktopTest.CaptionsOfEveryWindowInBothLanguages
  exit 0
fi

out=$(realpath -m "${1:-kilnwise.png}"); shift || true
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKILNWISE_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target kilnwise
xvfb-run -a -s "-screen 0 1024x768x24" build/release/src/kilnwise --screenshot "$out" "$@"
echo "screenshot: $out"
