#!/usr/bin/env bash
# Makes the Debian package with CPack's DEB generator from the project's install rules (prefix
# /usr) and a Linux build:
#   scripts/package-deb.sh              builds build/release first (as scripts/run.sh does)
#   scripts/package-deb.sh BUILD_DIR    from a build that is already made (scripts/test.sh's)
# The package lands in BUILD_DIR/package/kilnwise_VERSION_ARCH.deb; scripts/check-deb.sh checks it.
# Its dependencies come from dpkg-shlibdeps (dpkg-dev, which build-essential brings).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -eq 0 ]; then
  build=build/release
  bash scripts/setup.sh
  echo "package-deb: building $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKILNWISE_TESTS=OFF -DKILNWISE_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)"
else
  build=$1
fi
for p in src/kilnwise src/kilnwise-cli sim/kilnwise-sim; do
  [ -x "$build/$p" ] || { echo "package-deb: $build/$p not built" >&2; exit 1; }
done
[ -f "$build/CPackConfig.cmake" ] || { echo "package-deb: $build is not configured" >&2; exit 1; }
# The same sources make the same package: file times and the changelog's date are the last
# commit's.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi
rm -rf "$build/package"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$build/package" >"$build/package.log" 2>&1 ||
  { cat "$build/package.log" >&2; echo "package-deb: cpack failed" >&2; exit 1; }
rm -rf "$build/package/_CPack_Packages"
deb=$(ls "$build"/package/kilnwise_*.deb)
echo "package-deb: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Depends | sed 's/^/package-deb: Depends: /'
