#!/usr/bin/env bash
# Installs the build as "cmake --install BUILD --prefix /usr/local" would, but under a temporary
# DESTDIR, checks that the tree holds what it should (the udev rule where udev reads it), that
# every installed program answers --help and --version, and how the programs behave without a
# display.   install_check.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root/local" cmake --install "$build" --prefix /usr/local >/dev/null
DESTDIR="$root/usr" cmake --install "$build" --prefix /usr >/dev/null
prefix="$root/local/usr/local"

failed=0
# The version as the build has it (the generated header; the number itself is pinned in tests/text).
version=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$build/src/generated/text/Version.h")
[ -n "$version" ] || { echo "FAILED  no version in $build/src/generated/text/Version.h"; exit 1; }
expect_file() {
  if [ -s "$1/$2" ]; then echo "ok      $2"; else echo "MISSING $2"; failed=1; fi
}
for f in bin/kilnwise bin/kilnwise-sim bin/kilnwise-cli \
         share/applications/kilnwise.desktop \
         share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/kilnwise.png \
         share/metainfo/org.example.kilnwise.metainfo.xml share/doc/kilnwise/copyright \
         share/kilnwise/furn_demo.hex \
         share/man/man1/kilnwise.1 share/man/man1/kilnwise-sim.1 share/man/man1/kilnwise-cli.1; do
  expect_file "$prefix" "$f"
done

# The udev rule: /etc/udev/rules.d for /usr/local (udev reads no rules under /usr/local),
# /usr/lib/udev/rules.d for /usr; nowhere else.
expect_file "$root/local" etc/udev/rules.d/70-kilnwise.rules
expect_file "$root/usr" usr/lib/udev/rules.d/70-kilnwise.rules
if [ -e "$prefix/lib/udev/rules.d/70-kilnwise.rules" ] || [ -e "$root/usr/etc/udev/rules.d/70-kilnwise.rules" ] ||
   [ -e "$prefix/share/kilnwise/udev" ] || [ -e "$root/usr/usr/share/kilnwise/udev" ]; then
  echo "FAILED  the udev rule also went where udev does not read it"; failed=1
fi
# It matches the controller by vendor and manufacturer, not every device of the chip maker.
grep -q '^KERNEL=="hidraw\*", ATTRS{idVendor}=="0483", ATTRS{manufacturer}=="KORLIN", TAG+="uaccess"$' \
  "$root/local/etc/udev/rules.d/70-kilnwise.rules" || { echo "FAILED  udev rule match"; failed=1; }

export QT_QPA_PLATFORM=offscreen
for p in "$prefix"/bin/*; do
  name=$(basename "$p")
  for opt in --help --version; do
    if out=$("$p" "$opt" 2>&1) && [ -n "$out" ]; then
      echo "ok      $name $opt: $(printf '%s' "$out" | head -n 1)"
    else
      echo "FAILED  $name $opt"; printf '%s\n' "$out"; failed=1
    fi
  done
  case "$name" in
    kilnwise|kilnwise-sim|kilnwise-cli)
      "$p" --version 2>&1 | grep -qF "$version" || { echo "FAILED  $name --version does not say $version"; failed=1; } ;;
  esac
done

# Without a display: one clear line and exit 1, not Qt's abort; --help and --version still work.
nodisplay() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
set +e
out=$(nodisplay "$prefix/bin/kilnwise" 2>&1); rc=$?
set -e
if [ "$rc" -eq 1 ] && [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] && printf '%s' "$out" | grep -q "no display.*xvfb-run"; then
  echo "ok      kilnwise without a display: $out"
else
  echo "FAILED  kilnwise without a display: exit $rc"; printf '%s\n' "$out"; failed=1
fi
for opt in --help --version; do
  nodisplay "$prefix/bin/kilnwise" "$opt" >/dev/null 2>&1 || { echo "FAILED  kilnwise $opt without a display"; failed=1; }
done
# A display that is named but not there: the same line.
set +e
out=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 "$prefix/bin/kilnwise" 2>&1); rc=$?
set -e
if [ "$rc" -eq 1 ] && printf '%s' "$out" | grep -q "no display" && ! printf '%s' "$out" | grep -q "Reinstalling"; then
  echo "ok      kilnwise with an unreachable display"
else
  echo "FAILED  kilnwise with an unreachable display: exit $rc"; printf '%s\n' "$out"; failed=1
fi

# A screenshot that cannot be written is a failure.
set +e
out=$("$prefix/bin/kilnwise" --screenshot "$root/no/such/dir/shot.png" 2>&1); rc=$?
set -e
if [ "$rc" -ne 0 ] && printf '%s' "$out" | grep -q "cannot write"; then
  echo "ok      kilnwise --screenshot to an unwritable path: exit $rc"
else
  echo "FAILED  kilnwise --screenshot to an unwritable path: exit $rc"; printf '%s\n' "$out"; failed=1
fi

# The command line follows the locale.
if env -u LC_ALL -u LC_MESSAGES LANG=en_US.UTF-8 "$prefix/bin/kilnwise-cli" --help | head -n 1 | grep -q '^Usage:'; then
  echo "ok      kilnwise-cli --help under LANG=en_US.UTF-8 is English"
else
  echo "FAILED  kilnwise-cli --help under LANG=en_US.UTF-8"; failed=1
fi

# The desktop entry names the installed program and icon.
grep -q '^Exec=kilnwise$' "$prefix/share/applications/kilnwise.desktop" || { echo "FAILED desktop Exec"; failed=1; }
grep -q '^Icon=kilnwise$' "$prefix/share/applications/kilnwise.desktop" || { echo "FAILED desktop Icon"; failed=1; }
exit $failed
