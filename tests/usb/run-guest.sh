#!/usr/bin/env bash
# Boots the USB HID test guest once and runs the guest test program in it (and the benchmark).
# Fetches the kernel when it is not cached yet and builds the initramfs. Prints the guest's run
# time and the test summary; on failure the whole guest console.
#   run-guest.sh --test PROGRAM [--acm PROGRAM] [--bench PROGRAM] [--cache DIR] [--work DIR]
#                [--limit SECONDS] [--filter GTEST_FILTER]
# --acm names the serial test program, run after the HID one (the filter applies to the HID one).
# Exit status: 0 passed, 1 failed, 77 no qemu on this machine (the test is skipped). Inside the
# guest nothing may be skipped: a case skipped there (or no case run at all) tested nothing, so
# it fails the run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
cache=$repo/build/usb-guest
work=""
test=""
bench=""
acm=""
limit=240
filter=""
while [ $# -gt 0 ]; do
  case "$1" in
    --test) test=$2; shift 2 ;;
    --bench) bench=$2; shift 2 ;;
    --acm) acm=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --limit) limit=$2; shift 2 ;;
    --filter) filter=$2; shift 2 ;;
    *) echo "run-guest: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$test" ] || { echo "run-guest: --test PROGRAM is needed" >&2; exit 2; }
[ -n "$work" ] || work=$(dirname "$test")/usb-guest
qemu=$(command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ]; then
  echo "run-guest: qemu-system-x86_64 is not installed (scripts/setup.sh installs it); skipped"
  exit 77
fi
# The guest reaches the programs through the host's root: they need absolute paths.
test=$(realpath "$test")
[ -z "$bench" ] || bench=$(realpath "$bench")
[ -z "$acm" ] || acm=$(realpath "$acm")

bash "$here/fetch-kernel.sh" "$cache" || exit 1
mkdir -p "$work"
bash "$here/make-initramfs.sh" "$cache" "$work/initramfs.cpio" || exit 1

console=$work/console.log
# Time for the tests inside, leaving the guest room to boot, run the benchmark and power off.
inner=$((limit - 50))
append="console=ttyS0 quiet panic=-1 kwrun=$here/guest-run.sh kwtest=$test kwlimit=$inner"
[ -z "$bench" ] || append+=" kwbench=$bench"
[ -z "$acm" ] || append+=" kwacm=$acm"
[ -z "$filter" ] || append+=" kwfilter=$filter"
start=$(date +%s%N)
timeout -k 5 "$limit" "$qemu" -M pc -accel tcg -cpu qemu64 -smp 1 -m 768 -nodefaults \
  -display none -serial stdio -no-reboot \
  -kernel "$cache/vmlinux" -initrd "$work/initramfs.cpio" -append "$append" \
  -fsdev local,id=hostroot,path=/,readonly=on,security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  </dev/null 2>&1 | tr -d '\r' >"$console"
qemu_rc=${PIPESTATUS[0]}
ms=$((($(date +%s%N) - start) / 1000000))
seconds=$((ms / 1000)).$(((ms % 1000) / 100))
result=$(sed -n 's/^KW-GUEST-RESULT: //p' "$console" | tail -n1)

if [ "$qemu_rc" = 124 ] || [ "$qemu_rc" = 137 ]; then
  echo "run-guest: the guest did not power off within $limit s"
  result=timeout
fi
if [ "$result" = 0 ]; then
  if grep -a -q '^\[  SKIPPED \]' "$console"; then
    result="a case was skipped"
  elif ! grep -a -q '^\[  PASSED  \] [1-9]' "$console"; then
    result="no case passed"
  fi
fi
if [ "$result" = 0 ]; then
  grep -a -E '^(KW-GUEST: |KW-GUEST-TESTS: |KW-BENCH |\[ +(OK|PASSED|SKIPPED|INFO) +\]|\[==========\])' "$console"
  echo "run-guest: passed; the guest ran $seconds s (boot to power-off)"
  exit 0
fi
echo "run-guest: FAILED (${result:-no result line}); the guest's console ($console):"
cat "$console"
echo "run-guest: the guest ran $seconds s"
exit 1
