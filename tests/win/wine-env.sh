# Sourced: finds Wine and prepares the prefix (WINEPREFIX; the tests set it to the build
# directory's wineprefix, otherwise ./wineprefix).
#
# The prefix's COM ports are ours alone: Wine would map the machine's own serial devices
# (/dev/ttyS0, ...) to COM1 and up, so every COM name is defined in HKLM\Software\Wine\Ports:
# COM9 and COM20-COM59 lead to links under $WINEPREFIX/ports that the tests point at their
# pseudo-terminals, every other name to a path that does not exist (an empty one would make a
# device that opens).
KW_WINE=$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)
KW_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$PWD/wineprefix}"

kw_test_port() {  # 9 or 20..59
  [ "$1" = 9 ] || { [ "$1" -ge 20 ] && [ "$1" -le 59 ]; }
}

kw_wine_prefix_ready() {
  # One maker at a time: ctest runs the tests in parallel.
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.kw-ports-59" ]; then
      "$KW_WINE" wineboot -i >/dev/null 2>&1 9>&- || true
      mkdir -p "$WINEPREFIX/ports"
      local reg="$WINEPREFIX/ports.reg"
      {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
        for n in $(seq 1 255); do
          if kw_test_port "$n"; then
            printf '"COM%d"="%s"\r\n' "$n" "$WINEPREFIX/ports/com$n"
          else
            printf '"COM%d"="%s"\r\n' "$n" "$WINEPREFIX/ports/none"
          fi
        done
      } >"$reg"
      "$KW_WINE" regedit /S "$(winepath_of "$reg")" >/dev/null 2>&1 9>&- || true
      # The port drivers read the key when the prefix starts.
      "$KW_WINESERVER" -k >/dev/null 2>&1 || true
      "$KW_WINESERVER" -w >/dev/null 2>&1 || true
      find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' -lname '/dev/*' -delete
      # The persistent server first: a server that the start below made for itself would end a
      # few seconds after it, and a later "wineserver -p" changes nothing about a running one.
      "$KW_WINESERVER" -p >/dev/null 2>&1 9>&- || true
      # The first start after that brings the prefix's services up again; let it happen here
      # rather than inside a test's time limit.
      timeout 120 "$KW_WINE" cmd /c exit >/dev/null 2>&1 9>&- || true
      touch "$WINEPREFIX/.kw-ports-59"
    fi
    # Keep the server running between programs: a start then takes well under a second. (It
    # must not inherit the lock; where a server runs already this does nothing.)
    "$KW_WINESERVER" -p >/dev/null 2>&1 9>&- || true
  ) 9>"$(dirname "$WINEPREFIX")/.wineprefix.lock"
}

winepath_of() {  # a Unix path as Wine's Z: drive shows it
  printf 'Z:%s' "${1//\//\\}"
}
