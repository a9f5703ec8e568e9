#!/usr/bin/env bash
# The manifest linked into kilnwise-cli.exe, read back under Wine as the loader finds it: it runs
# as the invoker and is long-path aware.
#   tests/win/manifest-check.sh read-manifest.exe kilnwise-cli.exe
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
manifest=$(bash "$here/wine-run.sh" "$1" "$2" | tr -d '\r\n')
printf '%s\n' "$manifest"
fail=0
for want in '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
            '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>'; do
  if [[ $manifest != *"$want"* ]]; then
    echo "missing: $want"
    fail=1
  fi
done
exit $fail
