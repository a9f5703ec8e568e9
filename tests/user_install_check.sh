#!/usr/bin/env bash
# Installs the build as a user without root does: "cmake --install BUILD --prefix ~/.local", run
# as an unprivileged user with a home of its own (nobody, when the test runs as root). It must
# succeed; the udev rule, which that user cannot put where udev reads it, goes under the prefix
# with one line saying how an administrator activates it; the desktop entry, icons and man pages
# land where that user's desktop and man look. The same user installing into a DESTDIR of its own
# can write the udev folders there, and the rule goes to them: the place is chosen at install
# time, not when the build was configured.   user_install_check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
home=$(mktemp -d)
manifest="$build/install_manifest.txt"
cleanup() { rm -rf "$home"; }
trap cleanup EXIT

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$home"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  # An ordinary user installs from a build of their own, in which CMake records what it installed
  # (install_manifest.txt). This build is root's: the user is given that one file.
  if [ -e "$manifest" ]; then
    saved_mode=$(stat -c %a "$manifest")
    cleanup() { rm -rf "$home"; chmod "$saved_mode" "$manifest"; }
  else
    touch "$manifest"
    cleanup() { rm -rf "$home"; rm -f "$manifest"; }
  fi
  chmod 666 "$manifest"
  # A clone under a private home (root's, in CI) is not readable by others: the user may then
  # read everything, as the owner of a build does, and still write nothing of root's.
  if ! "${as_user[@]}" test -r "$build/cmake_install.cmake" -a -r "$build/src/kilnwise" \
      -a -r "$(dirname "$0")/../packaging/kilnwise.desktop"; then
    echo "note    the build is not readable by nobody: it installs with CAP_DAC_READ_SEARCH"
    as_user+=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
  fi
fi
user() { env -i PATH=/usr/bin:/bin HOME="$home" "${as_user[@]}" "$@"; }

failed=0
fail() { echo "FAILED  $*"; failed=1; }

if [ -w /etc/udev/rules.d ] && [ "$(id -u)" -ne 0 ]; then
  echo "skip    this user can write /etc/udev/rules.d, so nothing goes under the prefix"; exit 77
fi
if grep -q '^KILNWISE_UDEV_RULES_DIR:STRING=.' "$build/CMakeCache.txt"; then
  echo "skip    KILNWISE_UDEV_RULES_DIR chooses the rule's place in this build"; exit 77
fi

# Into ~/.local: everything in place, the rule under the prefix, one line of advice.
if ! out=$(user cmake --install "$build" --prefix "$home/.local" 2>&1); then
  printf '%s\n' "$out"; fail "cmake --install --prefix ~/.local as an unprivileged user"; exit 1
fi
echo "ok      cmake --install --prefix ~/.local as $(user id -un)"
local=$home/.local
for f in bin/kilnwise bin/kilnwise-cli bin/kilnwise-sim \
         share/applications/kilnwise.desktop share/metainfo/org.example.kilnwise.metainfo.xml \
         share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/kilnwise.png \
         share/man/man1/kilnwise.1 share/man/man1/kilnwise-cli.1 share/man/man1/kilnwise-sim.1 \
         share/kilnwise/furn_demo.hex share/doc/kilnwise/copyright \
         share/kilnwise/udev/70-kilnwise.rules; do
  [ -s "$local/$f" ] && echo "ok      ~/.local/$f" || fail "missing ~/.local/$f"
done
advice=$(printf '%s\n' "$out" | grep '^kilnwise: ' || true)
if [ "$(printf '%s' "$advice" | grep -c .)" -eq 1 ] &&
   printf '%s' "$advice" | grep -qF "sudo install -m 644 $local/share/kilnwise/udev/70-kilnwise.rules /etc/udev/rules.d/" &&
   printf '%s' "$advice" | grep -qF "udevadm control --reload"; then
  echo "ok      one line of advice: $advice"
else
  printf '%s\n' "$out"; fail "the line saying how an administrator activates the rule"
fi
stray=$(find "$home" -mindepth 1 -maxdepth 1 ! -name .local)
[ -z "$stray" ] || fail "installed outside ~/.local: $stray"

# Found where the user's programs look: man through the PATH (~/.local/bin, as Debian's profile
# adds it), the desktop through XDG_DATA_HOME's default, ~/.local/share.
page=$(user env PATH="$local/bin:/usr/bin:/bin" man -w kilnwise-cli 2>&1 || true)
[ "$page" = "$local/share/man/man1/kilnwise-cli.1" ] && echo "ok      man -w kilnwise-cli: $page" ||
  fail "man -w kilnwise-cli with ~/.local/bin on the PATH: $page"
user "$local/bin/kilnwise-cli" --version | grep -q '2\.33' && echo "ok      kilnwise-cli --version as the user" ||
  fail "the installed kilnwise-cli --version"

# Into a DESTDIR of the user's own: writable, so the rule goes where udev reads it there.
while read -r prefix rule; do
  stage=$home/stage$(printf '%s' "$prefix" | tr / _)
  if out=$(user env DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" 2>&1) &&
     [ -s "$stage$rule" ] && [ ! -e "$stage$prefix/share/kilnwise/udev" ] &&
     ! printf '%s\n' "$out" | grep -q '^kilnwise: '; then
    echo "ok      DESTDIR install with the prefix $prefix: the rule in $rule"
  else
    printf '%s\n' "$out"; fail "DESTDIR install with the prefix $prefix: the rule not (only) in $rule"
  fi
done <<'CASES'
/usr/local /etc/udev/rules.d/70-kilnwise.rules
/usr /usr/lib/udev/rules.d/70-kilnwise.rules
CASES
exit $failed
