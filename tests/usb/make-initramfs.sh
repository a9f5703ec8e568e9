#!/usr/bin/env bash
# Builds the initramfs of the USB HID test guest: busybox as /init (guest-init.sh), the modules
# fetched by fetch-kernel.sh and their load order. Uncompressed: the guest unpacks it faster.
#   tests/usb/make-initramfs.sh CACHE_DIR OUTPUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$1
out=$2
# busybox-static's busybox: the initramfs has no libraries.
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || { echo "make-initramfs: busybox (busybox-static) is missing" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/kw-initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root"/{bin,dev,proc,sys,run,modules}
cp "$busybox" "$root/bin/busybox"
cp "$here/guest-init.sh" "$root/init"
chmod 0755 "$root/init" "$root/bin/busybox"
cp "$cache"/modules/*.ko "$root/modules/"
grep -v '^#' "$here/guest-modules.txt" | sed '/^$/d' >"$root/modules/order.txt"
mkdir -p "$(dirname "$out")"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out.tmp"
mv "$out.tmp" "$out"
