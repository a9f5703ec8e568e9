#!/usr/bin/env bash
# Checks the Debian package as Debian checks packages, then installs it for real, uses it and
# removes it again:
#   scripts/check-deb.sh DEB             the trial on this machine (as root; the package is purged
#                                        again whatever happens)
#   scripts/check-deb.sh --chroot DEB    the trial in a bare Debian 12 made with debootstrap
#                                        (once, kept in build/deb-root; each trial gets a fresh copy)
#   scripts/check-deb.sh --lint DEB      the checks only, without installing
# The checks: lintian (no error and no warning), desktop-file-validate on the desktop entry,
# appstreamcli validate on the metainfo, man --warnings on each man page, and the control
# script's udev reload with a udev and without one. The trial: apt installs the package with its
# dependencies, kilnwise-cli --version, --check on the installed sample, the window started
# without a display, then apt remove, after which nothing the package installed may be left.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=host
case "${1:-}" in
  --chroot) mode=chroot; shift ;;
  --lint) mode=lint; shift ;;
  --trial) mode=trial; shift ;;  # inside the system under trial (used by the chroot mode)
esac
[ $# -eq 1 ] && [ -f "$1" ] || { echo "usage: scripts/check-deb.sh [--chroot|--lint] DEB" >&2; exit 2; }
deb=$(realpath "$1")
say() { echo "check-deb: $*"; }
die() { echo "check-deb: FAILED $*" >&2; exit 1; }

# The files the package installs (its folders left out).
package_files() { dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$'; }

trial() {
  [ "$(id -u)" -eq 0 ] || die "installing the package needs root"
  if dpkg-query -W -f='${db:Status-Status}' kilnwise 2>/dev/null | grep -qv '^not-installed$'; then
    die "kilnwise is already installed here; the trial would replace and then remove it"
  fi
  local f left
  # Another apt on the machine (an installation in a parallel session) is waited for.
  lock=(-o DPkg::Lock::Timeout=300)
  for f in $(package_files); do
    [ ! -e "$f" ] || die "$f is already there (another installation?); the trial would remove it"
  done
  tmp=$(mktemp -d)
  trap 'apt-get purge -y -q "${lock[@]}" kilnwise >/dev/null 2>&1 || dpkg --purge kilnwise >/dev/null 2>&1 || true
        rm -rf "$tmp"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM

  say "apt-get install $(basename "$deb") with its dependencies"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${lock[@]}" --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; die "apt-get install"; }
  grep -E '^[0-9]+ upgraded' "$tmp/apt.log" | sed 's/^/check-deb:   /'

  local out rc
  out=$(kilnwise-cli --version) && printf '%s' "$out" | grep -q '2\.33' || die "kilnwise-cli --version: $out"
  say "ok kilnwise-cli --version: $(printf '%s' "$out" | head -n 1)"
  out=$(kilnwise-cli --check /usr/share/kilnwise/furn_demo.hex 2>&1) || die "kilnwise-cli --check on the sample: $out"
  printf '%s' "$out" | grep -q 'File checked' || die "kilnwise-cli --check on the sample: $out"
  say "ok kilnwise-cli --check /usr/share/kilnwise/furn_demo.hex: $out"
  set +e
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM kilnwise 2>&1); rc=$?
  set -e
  [ "$rc" -eq 1 ] && [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] && printf '%s' "$out" | grep -q 'no display' ||
    die "kilnwise without a display: exit $rc: $out"
  say "ok kilnwise without a display: $out"
  # The window itself, drawn off screen: every library and Qt plug-in it loads is there.
  out=$(QT_QPA_PLATFORM=offscreen kilnwise --screenshot "$tmp/window.png" 2>&1) &&
    [ -s "$tmp/window.png" ] || die "kilnwise --screenshot off screen: $out"
  rm -f "$tmp/window.png"
  say "ok kilnwise draws its window (off screen)"
  [ -s /usr/lib/udev/rules.d/70-kilnwise.rules ] || die "the udev rule in /usr/lib/udev/rules.d"
  say "ok the udev rule in /usr/lib/udev/rules.d"
  if command -v man >/dev/null; then  # a bare system has no man
    [ "$(man -w kilnwise-cli 2>&1)" = /usr/share/man/man1/kilnwise-cli.1.gz ] || die "man -w kilnwise-cli"
    say "ok man -w kilnwise-cli"
  fi

  local installed
  installed=$(dpkg -L kilnwise)
  say "apt-get remove kilnwise"
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "${lock[@]}" kilnwise >"$tmp/apt.log" 2>&1 ||
    { cat "$tmp/apt.log"; die "apt-get remove"; }
  left=""
  for f in $installed; do
    # A folder stays while it holds something else or another package has it too.
    if [ -d "$f" ] && [ ! -L "$f" ]; then
      if [ "$f" != /. ] && [ -z "$(ls -A "$f")" ] && ! dpkg -S "$f" >/dev/null 2>&1; then left+=" $f"; fi
    elif [ -e "$f" ] || [ -L "$f" ]; then
      left+=" $f"
    fi
  done
  [ -z "$left" ] || die "left after apt-get remove:$left"
  [ "$(dpkg-query -W -f='${db:Status-Status}' kilnwise 2>/dev/null || echo not-installed)" = not-installed ] ||
    die "dpkg still knows kilnwise after apt-get remove: $(dpkg -l kilnwise | tail -n 1)"
  say "ok apt-get remove left nothing of the $(printf '%s\n' "$installed" | wc -l) paths it installed"
}

if [ "$mode" = trial ]; then trial; exit 0; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

say "lintian $(basename "$deb")"
set +e
out=$(lintian --display-info --fail-on error,warning "$deb" 2>&1); rc=$?
set -e
# As root lintian says it would rather not be; its verdict is the same.
printf '%s\n' "$out" | grep -v -e 'running with root privileges' -e '^$' | sed 's/^/check-deb:   /' || true
[ "$rc" -eq 0 ] || die "lintian reports errors or warnings (above)"
desktop-file-validate "$work/root/usr/share/applications/kilnwise.desktop" || die "desktop-file-validate"
say "ok desktop-file-validate usr/share/applications/kilnwise.desktop"
for m in "$work"/root/usr/share/metainfo/*.xml; do
  out=$(appstreamcli validate --no-net --strict "$m" 2>&1) || { printf '%s\n' "$out"; die "appstreamcli validate ${m#"$work/root"}"; }
  say "ok appstreamcli validate ${m#"$work/root"}"
done
for page in "$work"/root/usr/share/man/man*/*; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { printf '%s\n' "$warnings"; die "man --warnings ${page#"$work/root"}"; }
  say "ok man --warnings ${page#"$work/root"}"
done

# The control script, run as dpkg runs it after unpacking, with stand-ins for udevadm (it notes
# what it is asked) and ischroot: a running udev (its control socket) reloads the rules and
# replays the hidraw devices, so that a plugged controller gets the uaccess ACL at once; without
# one, or in a chroot (whose /run may be the host's), nothing is asked or said; a udevadm that
# fails does not fail the installation. It needs a /run of its own, so it runs as root in a mount
# namespace.
postinst=$work/control/postinst
[ "$(stat -c %a "$postinst")" = 755 ] || die "postinst mode $(stat -c %a "$postinst"), not 755"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
  mkdir -p "$work/bin"
  reload="control --reload-rules|trigger --subsystem-match=hidraw --action=change|"
  while read -r name socket chroot_rc udevadm_rc arg expected; do
    [ "$expected" = reload ] && expected=$reload
    printf '#!/bin/sh\necho "$*" >>%s/calls\nexit %s\n' "$work" "$udevadm_rc" >"$work/bin/udevadm"
    printf '#!/bin/sh\nexit %s\n' "$chroot_rc" >"$work/bin/ischroot"
    chmod 755 "$work/bin/udevadm" "$work/bin/ischroot"
    rm -f "$work/calls"
    set +e
    out=$(unshare -m --propagation private sh -c '
      mount -t tmpfs tmpfs /run && mkdir /run/udev || exit 99
      if [ "$1" = yes ]; then
        python3 -c "import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" /run/udev/control || exit 99
      fi
      PATH="$2:$PATH" "$3" "$4"' sh "$socket" "$work/bin" "$postinst" "$arg" 2>&1)
    rc=$?
    set -e
    calls=$( (tr '\n' '|' <"$work/calls") 2>/dev/null || true)
    if [ "$rc" -eq 0 ] && [ -z "$out" ] && [ "${calls:-none}" = "$expected" ]; then
      say "ok postinst $arg, $name"
    else
      die "postinst $arg, $name: exit $rc, said '$out', udevadm asked '${calls:-none}', expected '$expected'"
    fi
  done <<'CASES'
udev-running     yes 1 0 configure     reload
no-udev          no  1 0 configure     none
chroot-host-run  yes 0 0 configure     none
udevadm-fails    yes 1 1 configure     reload
udev-running     yes 1 0 abort-upgrade none
CASES
else
  say "skipped the postinst cases (they need root and a mount namespace)"
fi

case "$mode" in
  lint) exit 0 ;;
  host)
    say "the trial on this machine"
    if [ "$(id -u)" -eq 0 ]; then bash "$here/check-deb.sh" --trial "$deb"
    else sudo bash "$here/check-deb.sh" --trial "$deb"; fi ;;
  chroot)
    cache=$(realpath -m "$here/../build/deb-root")
    mirror=${KILNWISE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
    if [ ! -e "$cache/base.done" ]; then
      say "making a Debian 12 system with debootstrap in $cache/base (once)"
      rm -rf "$cache/base"
      mkdir -p "$cache"
      debootstrap --variant=minbase bookworm "$cache/base" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log"; die "debootstrap"; }
      touch "$cache/base.done"
    fi
    run=$cache/run
    rm -rf "$run"
    cp -a "$cache/base" "$run"
    cp /etc/resolv.conf "$run/etc/resolv.conf" 2>/dev/null || true
    cp "$deb" "$here/check-deb.sh" "$run/tmp/"
    mkdir -p "$cache/archives/partial"
    say "the trial in a fresh copy of $cache/base"
    # proc and the kept downloads are mounted in a namespace of the trial's own: they go with it.
    unshare -m --propagation private sh -c '
      mount -t proc proc "$1/proc" && mount --bind "$2" "$1/var/cache/apt/archives" || exit 1
      chroot "$1" sh -c "apt-get update -qq && bash /tmp/check-deb.sh --trial /tmp/$3"' \
      sh "$run" "$cache/archives" "$(basename "$deb")"
    rm -rf "$run" ;;
esac
say "all passed"
