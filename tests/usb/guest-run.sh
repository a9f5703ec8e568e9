#!/bin/bash
# Runs inside the USB test guest, chrooted into the host's root (see guest-init.sh): the guest
# test program, then the benchmark if one is named. The environment comes from the kernel
# command line: kwtest, kwbench, kwlimit (seconds for the tests), kwfilter (a gtest filter).
uptime() { cut -d' ' -f1 /proc/uptime; }
echo "KW-GUEST: $(uname -r), $(nproc) emulated CPU (qemu TCG), up $(uptime) s, running $kwtest"
filter=()
[ -n "$kwfilter" ] && filter=(--gtest_filter="$kwfilter")
timeout -k 5 "${kwlimit:-180}" "$kwtest" --gtest_color=no "${filter[@]}"
rc=$?
[ "$rc" = 124 ] && echo "KW-GUEST: the tests did not end within ${kwlimit:-180} s"
echo "KW-GUEST-TESTS: $rc (up $(uptime) s)"
if [ -n "$kwbench" ]; then
  timeout -k 5 120 "$kwbench" || echo "KW-GUEST: the benchmark failed ($?)"
  echo "KW-GUEST: benchmark done (up $(uptime) s)"
fi
exit "$rc"
