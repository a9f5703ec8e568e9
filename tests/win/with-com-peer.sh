#!/usr/bin/env bash
# Runs a Windows test program under Wine with a COM port whose other end echoes every byte:
# a pseudo-terminal mapped into the prefix as KW_TEST_COM (COM9 unless set).
#   tests/win/with-com-peer.sh program.exe [args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
kw_wine_prefix_ready
export KW_TEST_COM=${KW_TEST_COM:-COM9}
link="$WINEPREFIX/ports/${KW_TEST_COM,,}"
ready=$(mktemp)
python3 "$here/echo-peer.py" "$link" "$ready" &
peer=$!
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
rc=0
"$KW_WINE" "$@" || rc=$?
kill "$peer" 2>/dev/null || true
wait "$peer" 2>/dev/null || true
rm -f "$ready" "$link"  # never left pointing at a pseudo-terminal that someone else gets next
exit "$rc"
