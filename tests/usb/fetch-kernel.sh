#!/usr/bin/env bash
# Fetches the Debian kernel that the USB HID guest boots, and keeps only what the guest needs:
# the uncompressed kernel (vmlinux) and the modules for the USB gadget and the 9p host share.
# The package is unpacked, never installed. Nothing is done when the cache is complete.
#   tests/usb/fetch-kernel.sh [CACHE_DIR]      (default: build/usb-guest in the repository)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=${1:-$repo/build/usb-guest}
modules_list="$here/guest-modules.txt"

complete() {
  [ -s "$cache/vmlinux" ] && [ -s "$cache/kernel-version" ] || return 1
  local m
  while read -r m _; do
    case "$m" in ''|'#'*) continue ;; esac
    [ -s "$cache/modules/$m.ko" ] || return 1
  done <"$modules_list"
}

if complete; then
  echo "fetch-kernel: $(cat "$cache/kernel-version") is in $cache"
  exit 0
fi

for tool in apt-get apt-cache dpkg-deb xz; do
  command -v "$tool" >/dev/null || { echo "fetch-kernel: $tool is missing (run scripts/setup.sh --test)" >&2; exit 1; }
done

# The package that linux-image-amd64 points at, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n1
}

sudo=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then sudo="sudo"; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kw-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"  # apt's download user must be able to write here

package=$(kernel_package || true)
fetched=0
if [ -n "$package" ]; then
  (cd "$work" && apt-get download -qq "$package" 2>/dev/null) && fetched=1
fi
if [ "$fetched" = 0 ]; then
  # Package lists missing or out of date: refresh them once and try again.
  echo "fetch-kernel: refreshing the package lists"
  $sudo apt-get update -qq
  package=$(kernel_package)
  [ -n "$package" ] || { echo "fetch-kernel: linux-image-amd64 names no kernel package" >&2; exit 1; }
  (cd "$work" && apt-get download -qq "$package")
fi
deb=$(ls "$work"/*.deb)
echo "fetch-kernel: unpacking $(basename "$deb")"
dpkg-deb -x "$deb" "$work/root"

version=$(ls "$work/root/lib/modules" | head -n1)
vmlinuz="$work/root/boot/vmlinuz-$version"
[ -f "$vmlinuz" ] || { echo "fetch-kernel: no vmlinuz in $deb" >&2; exit 1; }

# The bzImage carries the kernel as one xz stream; booting it uncompressed saves the guest the
# decompression, which is slow under software emulation.
offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n1 | cut -d: -f1)
[ -n "$offset" ] || { echo "fetch-kernel: no xz stream in $vmlinuz" >&2; exit 1; }
rm -rf "$cache.new"
mkdir -p "$cache.new/modules"
tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc --single-stream >"$cache.new/vmlinux" 2>/dev/null || true
[ "$(head -c4 "$cache.new/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
  { echo "fetch-kernel: could not extract vmlinux" >&2; exit 1; }

while read -r m _; do
  case "$m" in ''|'#'*) continue ;; esac
  found=$(find "$work/root/lib/modules/$version" \( -name "$m.ko" -o -name "$m.ko.xz" \) | head -n1)
  [ -n "$found" ] || { echo "fetch-kernel: module $m not in $package" >&2; exit 1; }
  case "$found" in
    *.xz) xz -dc "$found" >"$cache.new/modules/$m.ko" ;;
    *) cp "$found" "$cache.new/modules/$m.ko" ;;
  esac
done <"$modules_list"
echo "$version" >"$cache.new/kernel-version"

rm -rf "$cache"
mv "$cache.new" "$cache"
echo "fetch-kernel: $version ready in $cache"
