#!/bin/busybox sh
# /init of the USB HID test guest (busybox). Loads the modules, mounts the host's root read-only
# over 9p, binds this guest's /proc, /sys, /dev and /run into it and runs, chrooted there, the
# script named by kwrun= on the kernel command line. Ends with a marker line and powers off.
# Words of the command line of the form key=value arrive here as environment variables.
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run

finish() {
  echo "KW-GUEST-RESULT: $1"
  poweroff -f
  sleep 60
}

while read -r module args; do
  case "$module" in ''|'#'*) continue ;; esac
  # shellcheck disable=SC2086  # the parameters are separate words
  insmod "/modules/$module.ko" $args || finish "setup-failed insmod $module"
done </modules/order.txt

mount -t configfs configfs /sys/kernel/config || finish "setup-failed configfs"
mkdir -p /host
mounted=0
for _ in 1 2 3 4 5 6 7 8 9 10; do
  if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose hostroot /host; then
    mounted=1
    break
  fi
  sleep 0.2
done
[ "$mounted" = 1 ] || finish "setup-failed 9p"

mkdir -p /dev/shm /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t devpts devpts /dev/pts
for d in proc sys dev run; do
  mount -o bind "/$d" "/host/$d" || finish "setup-failed bind $d"
done
mount -t configfs configfs /host/sys/kernel/config
mount -t debugfs debugfs /host/sys/kernel/debug   # usbmon's text interface
mount -o bind /dev/shm /host/dev/shm
mount -o bind /dev/pts /host/dev/pts
mkdir -p /run/tmp /run/xdg /run/home
chmod 1777 /run/tmp
chmod 0700 /run/xdg

[ -n "$kwrun" ] || finish "setup-failed no kwrun= on the command line"
chroot /host /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/run/home TMPDIR=/run/tmp XDG_RUNTIME_DIR=/run/xdg LC_ALL=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen kwtest="$kwtest" kwbench="$kwbench" kwacm="$kwacm" \
  kwlimit="$kwlimit" kwfilter="$kwfilter" /bin/bash "$kwrun"
finish "$?"
