#!/usr/bin/env bash
# Installs what is needed, builds Kilnwise with its tests and runs every test through CTest.
#   scripts/test.sh              Release build, all tests, plus the HID handshake under ThreadSanitizer
#   scripts/test.sh --sanitize   the same with AddressSanitizer + UndefinedBehaviorSanitizer as well
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
for a in "$@"; do
  case "$a" in
    --sanitize) sanitize=1 ;;
    *) echo "usage: scripts/test.sh [--sanitize]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

bash scripts/setup.sh --test
# The kernel of the USB HID test guest (cached in build/usb-guest; fetched on the first run).
bash tests/usb/fetch-kernel.sh

run_suite() {  # dir, cmake flags...
  local dir=$1; shift
  echo "test: configuring $dir $*"
  cmake -S . -B "$dir" "$@" >/dev/null
  echo "test: building $dir"
  cmake --build "$dir" -j"$jobs"
  echo "test: running the tests of $dir"
  (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

echo "test: the threaded parts under ThreadSanitizer: the HID link's reader and writer, alone and in kilnwise-cli"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILNWISE_TSAN=ON -DKILNWISE_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target test_hid_handshake test_hid_link test_cli
(cd build/tsan && ctest --output-on-failure -R '^test_hid_handshake$')
# Qt's own threads (the file dialog's) are not instrumented, so the window's cases stay out.
tsan_run() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    "build/tsan/tests/$1" --gtest_filter="$2" --gtest_brief=1
}
tsan_run test_hid_link 'HidLink*'
tsan_run test_cli 'CliInProcess*'

run_suite build/test -DCMAKE_BUILD_TYPE=Release

if [ "$sanitize" = 1 ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DKILNWISE_SANITIZE=ON -DKILNWISE_BENCHMARKS=OFF
fi
echo "test: all passed"
