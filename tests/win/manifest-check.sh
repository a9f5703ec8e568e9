#!/usr/bin/env bash
# The manifest linked into a program, read back under Wine as the loader finds it: it runs as the
# invoker and is long-path aware, and holds every further text given.
#   tests/win/manifest-check.sh read-manifest.exe PROGRAM.exe [TEXT...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
manifest=$(bash "$here/wine-run.sh" "$1" "$2" | tr -d '\r\n')
printf '%s\n' "$manifest"
fail=0
for want in '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
            '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
            "${@:3}"; do
  if [[ $manifest != *"$want"* ]]; then
    echo "missing: $want"
    fail=1
  fi
done
exit $fail
