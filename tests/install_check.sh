#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks that the tree holds what it should, and that
# every installed program answers --help and --version.   install_check.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
expect_file() {
  if [ -s "$prefix/$1" ]; then echo "ok      $1"; else echo "MISSING $1"; failed=1; fi
}
for f in bin/kilnwise bin/kilnwise-sim bin/kilnwise-cli \
         share/applications/kilnwise.desktop \
         share/icons/hicolor/32x32/apps/kilnwise.png share/icons/hicolor/64x64/apps/kilnwise.png \
         lib/udev/rules.d/70-kilnwise.rules share/kilnwise/furn_demo.hex \
         share/man/man1/kilnwise.1 share/man/man1/kilnwise-sim.1 share/man/man1/kilnwise-cli.1; do
  expect_file "$f"
done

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
      "$p" --version 2>&1 | grep -q "2\.33" || { echo "FAILED  $name --version does not say 2.33"; failed=1; } ;;
  esac
done

# The desktop entry names the installed program and icon.
grep -q '^Exec=kilnwise$' "$prefix/share/applications/kilnwise.desktop" || { echo "FAILED desktop Exec"; failed=1; }
grep -q '^Icon=kilnwise$' "$prefix/share/applications/kilnwise.desktop" || { echo "FAILED desktop Icon"; failed=1; }
exit $failed
