#!/usr/bin/env bash
# Installs what is needed, builds Kilnwise with its tests and runs every test through CTest.
#   scripts/test.sh              Release build, all tests, plus the HID handshake under ThreadSanitizer,
#                                the fuzz targets (30 s each, clang with its sanitizers),
#                                the Debian package (checked, installed in a bare Debian 12 and removed)
#                                and the Windows window and command line (cross-built) with their
#                                tests under Wine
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

echo "test: the threaded parts under ThreadSanitizer: the HID link's reader and writer, alone, in the runner and in kilnwise-cli"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKILNWISE_TSAN=ON -DKILNWISE_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target test_hid_handshake test_hid_link test_runner test_cli
(cd build/tsan && ctest --output-on-failure -R '^test_hid_handshake$')
# Qt's own threads (the file dialog's) are not instrumented, so the window's cases stay out.
tsan_run() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    "build/tsan/tests/$1" --gtest_filter="$2" --gtest_brief=1
}
tsan_run test_hid_link '*'
tsan_run test_runner '*'
tsan_run test_cli 'CliInProcess*'

# The explorer goes deeper than the quick loop's default.
KW_EXPLORE_DEPTH=7 run_suite build/test -DCMAKE_BUILD_TYPE=Release

echo "test: the fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer): their regression inputs, then 30 s each"
fuzz_start=$(date +%s)
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DKILNWISE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$jobs" --target fuzz_targets
bash tests/fuzz/run.sh build/fuzz 30
echo "test: the fuzz stage took $(( $(date +%s) - fuzz_start )) s"

echo "test: the Debian package, checked as Debian checks packages, installed, used and removed"
deb_start=$(date +%s)
bash scripts/package-deb.sh build/test
# Installed in a bare Debian 12 (debootstrap, kept in build/deb-root), so that its dependencies
# are shown to be complete; on a clean clone making that system adds about two minutes.
bash scripts/check-deb.sh --chroot build/test/package/kilnwise_*.deb
echo "test: the package stage took $(( $(date +%s) - deb_start )) s"

echo "test: the Windows window and command line (MinGW-w64), their tests under Wine"
win_start=$(date +%s)
cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DKILNWISE_SIM="$PWD/build/test/sim/kilnwise-sim" >/dev/null
cmake --build build/win -j"$jobs"
# The end-to-end cases mostly wait on the paced line: more of them than cores run side by side.
# The window's cases share one X server.
(cd build/win && xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" ctest --output-on-failure -j"$((jobs * 2))")
WINEPREFIX="$PWD/build/win/wineprefix" "$(command -v wineserver || echo /usr/lib/wine/wineserver)" -k 2>/dev/null || true
bash scripts/package-windows.sh build/win
echo "test: the Windows stage took $(( $(date +%s) - win_start )) s"

if [ "$sanitize" = 1 ]; then
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DKILNWISE_SANITIZE=ON -DKILNWISE_BENCHMARKS=OFF
fi
echo "test: all passed"
