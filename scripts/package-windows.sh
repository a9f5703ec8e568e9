#!/usr/bin/env bash
# Makes the zip for Windows users from a Windows build (default build/win):
#   scripts/package-windows.sh [BUILD_DIR]
# The zip holds the window kilnwise.exe beside the command line kilnwise-cli.exe (each with the
# C++ runtime and the threads library linked in, so no MinGW DLLs are needed), the sample
# firmware and a README in Russian and English.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/win}
programs="kilnwise.exe kilnwise-cli.exe"
for p in $programs; do
  [ -f "$build/src/$p" ] || { echo "package-windows: $build/src/$p not built" >&2; exit 1; }
done
version=$(sed -n 's/^project(Kilnwise VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name="kilnwise-$version-windows-x64"
stage="$build/package/$name"
rm -rf "$build/package"
mkdir -p "$stage"
for p in $programs; do
  cp "$build/src/$p" "$stage/"
  x86_64-w64-mingw32-strip "$stage/$p"
done
cp packaging/sample/furn_demo.hex "$stage/"
# The README with Windows line ends, so that Notepad shows it as written.
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
# Only system DLLs may be left to load (comctl32: version 6 through the manifest).
for p in $programs; do
  if x86_64-w64-mingw32-objdump -p "$stage/$p" | grep -i 'DLL Name' |
      grep -v -i -E 'KERNEL32|msvcrt|SETUPAPI|HID\.DLL|USER32|ADVAPI32|SHELL32|GDI32|COMCTL32|COMDLG32|OLE32|OLEACC|api-ms-win' >&2; then
    echo "package-windows: $p needs DLLs that Windows does not have (above)" >&2
    exit 1
  fi
done
(cd "$build/package" && python3 -c "
import sys, zipfile, os
name = sys.argv[1]
with zipfile.ZipFile(name + '.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for f in sorted(os.listdir(name)):
        z.write(os.path.join(name, f))
" "$name")
echo "package-windows: $build/package/$name.zip ($(stat -c %s "$build/package/$name.zip") bytes;" \
     "kilnwise.exe $(stat -c %s "$stage/kilnwise.exe") bytes, kilnwise-cli.exe $(stat -c %s "$stage/kilnwise-cli.exe") bytes)"
