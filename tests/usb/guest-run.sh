#!/bin/bash
# Runs inside the USB test guest, chrooted into the host's root (see guest-init.sh): the guest
# test program, then the serial one and the benchmark if they are named. The environment comes
# from the kernel command line: kwtest, kwacm, kwbench, kwlimit (seconds for the tests), kwfilter
# (a gtest filter for kwtest).
uptime() { cut -d' ' -f1 /proc/uptime; }
echo "KW-GUEST: $(uname -r), $(nproc) emulated CPU (qemu TCG), up $(uptime) s, running $kwtest"
filter=()
[ -n "$kwfilter" ] && filter=(--gtest_filter="$kwfilter")
timeout -k 5 "${kwlimit:-180}" "$kwtest" --gtest_color=no "${filter[@]}"
rc=$?
[ "$rc" = 124 ] && echo "KW-GUEST: the tests did not end within ${kwlimit:-180} s"
echo "KW-GUEST-TESTS: $rc (up $(uptime) s)"
if [ -n "$kwacm" ]; then
  timeout -k 5 150 "$kwacm" --gtest_color=no
  acm_rc=$?
  [ "$acm_rc" = 124 ] && echo "KW-GUEST: the serial tests did not end within 150 s"
  echo "KW-GUEST-TESTS: serial $acm_rc (up $(uptime) s)"
  [ "$rc" = 0 ] && rc=$acm_rc
fi
if [ -n "$kwbench" ]; then
  timeout -k 5 120 "$kwbench" || echo "KW-GUEST: the benchmark failed ($?)"
  echo "KW-GUEST: benchmark done (up $(uptime) s)"
fi
exit "$rc"
