#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own (WINEPREFIX, else ./wineprefix),
# made on first use and kept warm by a persistent wineserver.
#   tests/win/wine-run.sh program.exe [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
kw_wine_prefix_ready
exec "$KW_WINE" "$@"
