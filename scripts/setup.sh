#!/usr/bin/env bash
# Installs the Debian packages Kilnwise needs to build and run it (and, with --test, to test
# it). Safe to run again: packages already present are left alone. Works as root or as a user
# with sudo.   scripts/setup.sh [--test]
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl1-mesa-dev
  qt6-translations-l10n        # Qt's own texts (file dialog, buttons) in Russian
  libhidapi-dev
  xvfb xauth
)
if [ "${1:-}" = "--test" ]; then
  packages+=(
    libgtest-dev libgmock-dev
    clang-14 libclang-rt-14-dev   # the fuzz targets (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
    qemu-system-x86 busybox-static cpio xz-utils   # the USB guest of test_hid_usb
    x11-utils xdotool openbox   # test_desktop: captions, pointer and a window manager on Xvfb
    g++-mingw-w64-x86-64-posix wine64   # the Windows build of the window and the command line, tested under Wine
    netpbm   # scripts/screenshot-windows.sh cuts the window out of the screen
    x11-apps   # xwd: scripts/screenshot-windows.sh reads the screen with it
    locales   # the sources localedef makes a Russian locale from (time limits under it)
    lintian desktop-file-utils appstream man-db   # the package and its files checked as Debian checks them
    debootstrap   # a Debian 12 system of its own in which the package is installed and removed
    python3   # the command line's JSON events and record read back with Python's json
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages are installed"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "setup: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "setup: done"
