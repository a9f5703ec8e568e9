#!/usr/bin/env bash
# The quick loop for engineers: rebuilds the Release build that scripts/test.sh makes and tests
# (build/test) and runs its Linux suites through CTest, the USB guest among them. It leaves out
# what only the full run does: the ThreadSanitizer build, the fuzz targets, the Debian package
# and the Windows programs under Wine. It installs nothing: run scripts/test.sh (or
# scripts/setup.sh --test) once first.
#   scripts/quick-test.sh                 build, then every Linux suite
#   scripts/quick-test.sh --no-usb        without the USB guest (test_hid_usb)
#   scripts/quick-test.sh -R REGEX ...    other arguments go to ctest (-R test_cli: one suite)
# It prints each suite's time (ctest's) and how long the build and the tests took.
set -euo pipefail
cd "$(dirname "$0")/.."
usb=1
ctest_args=()
for a in "$@"; do
  case "$a" in
    --no-usb) usb=0 ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) ctest_args+=("$a") ;;
  esac
done
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
start=$EPOCHREALTIME

if [ ! -f build/test/CMakeCache.txt ]; then
  echo "quick-test: configuring build/test (the first time builds everything: several minutes)"
  cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
echo "quick-test: building build/test"
set +e
cmake --build build/test -j"$jobs" 2>&1 | grep -v -E '^\[ *[0-9]+%\] (Built target|Automatic MOC|Automatic RCC)'
status=("${PIPESTATUS[@]}")
set -e
[ "${status[0]}" = 0 ] || { echo "quick-test: the build failed" >&2; exit 1; }
built=$EPOCHREALTIME

if [ "$usb" = 1 ]; then
  bash tests/usb/fetch-kernel.sh >/dev/null  # nothing to do once the guest's kernel is kept
else
  ctest_args+=(-E '^test_hid_usb$')
fi
echo "quick-test: running the Linux suites of build/test"
set +e
(cd build/test && ctest --output-on-failure -j"$jobs" "${ctest_args[@]}")
rc=$?
set -e
done_at=$EPOCHREALTIME
awk -v a="$start" -v b="$built" -v c="$done_at" \
  'BEGIN { printf "quick-test: build %.0f s, tests %.0f s, %.0f s in all\n", b - a, c - b, c - a }'
exit $rc
