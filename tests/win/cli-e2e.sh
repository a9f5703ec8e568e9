#!/usr/bin/env bash
# kilnwise-cli.exe under Wine programming the Linux simulator, whose pseudo-terminal the prefix
# shows as a COM port.
#   tests/win/cli-e2e.sh CASE kilnwise-cli.exe kilnwise-sim COMn
# CASE: furnace-G or console-G (G a bootloader generation: the image must arrive byte for byte),
# timeout, crc-error, interrupt (Ctrl+C: SIGINT to the Wine process, which Wine hands to the
# console handler as CTRL_C_EVENT), list (the port listed, its pseudo-terminal never opened),
# console (a console window with code page 866: help and a run in Russian, the progress line,
# the code page left as it was), windows-user (the language from Windows' display language, time
# limits with a point under a Russian locale, paths with backslashes, /? for help), several (two
# controllers at once by their COM names, with the events and the record; the same port under two
# spellings refused), many (40 paced controllers at once, COM20-COM59, every one confirmed: more
# handles than one WaitForMultipleObjects takes; COMn is the first, KW_E2E_CONTROLLERS=N takes N
# of them, KW_E2E_IMAGE=FILE sends that file instead).
# KW_E2E_RECORDS=N makes the image N records long (default 160: about 7 KB); the run prints the
# rate it reached.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
case_name=$1 cli=$2 sim=$3 port=$4
kw_wine_prefix_ready
n=${port#COM}
link="$WINEPREFIX/ports/com$n"
work=$(mktemp -d)
simpid="" sim2pid=""
many_pids=() many_links=()
cleanup() {
  for p in "${many_pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  for l in "${many_links[@]}"; do rm -f "$l"; done
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
  if [ -n "$sim2pid" ]; then kill "$sim2pid" 2>/dev/null || true; wait "$sim2pid" 2>/dev/null || true; fi
  rm -rf "$work"
  rm -f "$link" ${link2:+"$link2"}  # the simulator removes it too; never left for a pseudo-terminal reused later
}
trap cleanup EXIT
# A failure shows both output streams of the program and the simulator's log. The last run is
# then made once more alone with Wine's own error messages on: they go to the report, never to
# the verdict.
fail() {
  echo "FAIL: $*"
  echo "--- kilnwise-cli, standard error:"; cat "$work/cli.log" 2>/dev/null || true
  echo "--- kilnwise-cli, standard output:"; cat "$work/cli.out" 2>/dev/null || true
  echo "--- kilnwise-sim:"; tail -20 "$work/sim.log" 2>/dev/null || true
  if [ "${#last_run[@]}" -gt 0 ]; then
    echo "--- the same run again with WINEDEBUG=err+all (the simulator no longer answers):"
    WINEDEBUG=err+all timeout 20 "$KW_WINE" "${last_run[@]}" 2>&1 </dev/null | tail -40 || true
  fi
  exit 1
}
last_run=()

# shellcheck source=e2e-sim.sh
source "$here/e2e-sim.sh"

run_cli() {  # args... ; sets rc
  rc=0
  last_run=("$cli" --port "$port" --lang en "$@")
  "$KW_WINE" "${last_run[@]}" 2>"$work/cli.log" >"$work/cli.out" || rc=$?
}

records=${KW_E2E_RECORDS:-160}
case "$case_name" in
  furnace-*|console-*)
    target=${case_name%%-*} generation=${case_name#*-}
    image="$work/${target:0:1}irmware.hex"
    make_image "$image" "$records"
    start_sim --target "$target" --generation "$generation"
    start=$(date +%s.%N)
    run_cli "$image"
    end=$(date +%s.%N)
    stop_sim
    [ "$rc" = 0 ] || fail "exit code $rc, wanted 0"
    cmp -s "$image" "$work/record.bin" || fail "the simulator received other bytes than the file"
    grep -q " status set" "$work/cli.log" || fail "no ' status set' line"
    size=$(stat -c %s "$image")
    python3 -c "import sys; s=float(sys.argv[2])-float(sys.argv[1]); print(f'$case_name: {int(sys.argv[3])} bytes in {s:.2f} s (the whole run under Wine): {int(sys.argv[3])/s:.1f} B/s')" "$start" "$end" "$size"
    ;;
  timeout)
    image="$work/firmware.hex"; make_image "$image" 8
    start_sim --target furnace --generation 3.0 --no-ack
    run_cli --timeout-entry 0.5 "$image"
    [ "$rc" = 5 ] || fail "exit code $rc, wanted 5 (a wait ran out)"
    ;;
  crc-error)
    image="$work/firmware.hex"; make_image "$image" 40
    start_sim --target furnace --generation 2.0 --no-pace --crc-error-after 3
    run_cli "$image"
    [ "$rc" = 4 ] || fail "exit code $rc, wanted 4 (bootloader error)"
    grep -q " CRC Error! Repower" "$work/cli.log" || fail "no CRC error line"
    ;;
  interrupt)
    image="$work/firmware.hex"; make_image "$image" 400
    start_sim --target furnace --generation 2.0
    rc=0
    "$KW_WINE" "$cli" --port "$port" --lang en "$image" 2>"$work/cli.log" >"$work/cli.out" &
    clipid=$!
    # Mid-transfer: the first block is on its way.
    for _ in $(seq 300); do grep -q "<- image" "$work/sim.log" 2>/dev/null && break; sleep 0.05; done
    sleep 0.5
    kill -INT "$clipid"
    wait "$clipid" || rc=$?
    [ "$rc" = 130 ] || fail "exit code $rc, wanted 130"
    grep -q " Interrupted by the user" "$work/cli.log" || fail "no interruption line"
    # The port was let go: it opens again at once.
    stop_sim
    start_sim --target furnace --generation 2.0 --no-pace
    run_cli "$image"
    [ "$rc" = 0 ] || fail "a second run after the interrupt: exit code $rc"
    ;;
  list)
    # The ports are listed from the registry: the port's pseudo-terminal is never opened (an open
    # on Windows raises DTR, which resets a board wired for it).
    start_sim --target furnace
    rc=0
    python3 "$here/watch-opens.py" "$link" -- "$KW_WINE" "$cli" --list >"$work/cli.out" 2>"$work/cli.log" || rc=$?
    [ "$rc" = 3 ] && fail "the port was opened to list it: $(grep '^opened: ' "$work/cli.out")"
    [ "$rc" = 0 ] || fail "exit code $rc"
    tr -d '\r' <"$work/cli.out" | grep -qx "  $port" || { cat "$work/cli.out"; fail "$port not listed"; }
    ;;
  console)
    # A console as a person has it: Wine gives a program started on a terminal a console, here
    # a pseudo-terminal of script(1). The console is set to code page 866 (as a Russian Windows
    # has it) before the program runs, and asked for its code page after.
    image="$work/furnace.hex"; make_image "$image" 60
    start_sim --target furnace --generation 2.0
    win_cli=$(winepath_of "$cli") win_image=$(winepath_of "$image")
    probe=$(winepath_of "${KW_CODE_PAGE_PROBE:?the console-code-page program}")
    LC_ALL=C.UTF-8 timeout 120 script -qec "'$KW_WINE' cmd /c \"chcp 866 >nul & $win_cli /? --lang ru & $win_cli --port $port --lang ru $win_image & $probe\"" /dev/null \
      </dev/null >"$work/console.out" 2>&1 || true
    stop_sim
    cp "$work/console.out" "$work/cli.log"
    grep -q "Использование: kilnwise-cli \[параметры\] ФАЙЛ" "$work/console.out" || fail "the help is not readable on code page 866"
    grep -q "Программирование печи завершено" "$work/console.out" || fail "the run's log is not readable"
    # The progress line: rewritten in place, in Russian, up to 100 %.
    grep -qa $'\r'" *100%  [0-9]*/[0-9]* байт" "$work/console.out" || fail "no progress line on the console"
    grep -q "codepages=866/866" "$work/console.out" || fail "the console's code page was changed"
    cmp -s "$image" "$work/record.bin" || fail "the simulator received other bytes than the file"
    ;;
  windows-user)
    # A Russian Windows: the display language is Russian (Wine takes it from the Linux locale,
    # made here), while the Windows environment has no LANG or LC_ALL.
    mkdir -p "$work/locales"
    localedef -i ru_RU -f UTF-8 "$work/locales/ru_RU.UTF-8" >/dev/null 2>&1 || fail "localedef failed"
    win_cli=$(winepath_of "$cli")
    LOCPATH="$work/locales" LC_ALL=ru_RU.UTF-8 "$KW_WINE" cmd /c "set LC_ALL=& set LANG=& set LC_MESSAGES=& $win_cli --bogus" \
      >"$work/cli.out" 2>"$work/cli.log" </dev/null || true
    grep -q "неизвестный параметр '--bogus'" "$work/cli.log" || fail "the display language was not followed"
    LOCPATH="$work/locales" LC_ALL=ru_RU.UTF-8 "$KW_WINE" "$cli" --lang en --bogus >"$work/cli.out" 2>"$work/cli.log" || true
    grep -q "unknown option '--bogus'" "$work/cli.log" || fail "--lang en did not override"
    # Fractional time limits under that locale (whose decimal separator is a comma).
    image="$work/furnace.hex"; make_image "$image" 4
    rc=0
    # The limit is taken, and the run goes on to the port, which is not there (exit 3, not 2).
    LOCPATH="$work/locales" LC_ALL=ru_RU.UTF-8 "$KW_WINE" "$cli" --port NOSUCHPORT --timeout-done 0.5 "$image" \
      >"$work/cli.out" 2>"$work/cli.log" || rc=$?
    [ "$rc" = 3 ] || fail "--timeout-done 0.5 under a Russian locale: exit code $rc"
    # A name outside the ANSI code page (Wine's, under this locale, is Western) opens, and is
    # shown as it is.
    cp "$image" "$work/прошивка.hex"
    rc=0
    LC_ALL=C.UTF-8 "$KW_WINE" "$cli" --lang en --check "$work/прошивка.hex" >"$work/cli.out" 2>"$work/cli.log" || rc=$?
    [ "$rc" = 0 ] || fail "a Cyrillic file name: exit code $rc"
    LC_ALL=C.UTF-8 "$KW_WINE" "$cli" --lang en --port "$port" --target furnace --timeout-id 0.3 "$work/прошивка.hex" \
      >"$work/cli.out" 2>"$work/cli.log" || true
    grep -q "File 'прошивка.hex'" "$work/cli.log" || fail "the Cyrillic name is not in the log as it is"
    # A Windows path is shown as it was typed.
    run_cli 'C:\firmware\furn_x.hex'
    [ "$rc" = 2 ] || fail "a missing file: exit code $rc"
    grep -qF 'File C:\firmware\furn_x.hex does not exist' "$work/cli.log" || fail "the path was not shown as typed"
    # /? is the help.
    rc=0
    "$KW_WINE" "$cli" /? --lang en >"$work/cli.out" 2>"$work/cli.log" || rc=$?
    [ "$rc" = 0 ] || fail "/?: exit code $rc"
    grep -q "^Usage: kilnwise-cli" "$work/cli.out" || fail "/? did not show the help"
    grep -q "COM3" "$work/cli.out" || fail "the help gives no Windows port"
    ! grep -qE "ttyUSB|/dev/|SIGHUP|SIGTERM|LC_ALL" "$work/cli.out" || fail "the help talks about Linux"
    ;;
  several)
    # A second simulator, answering a CRC error, on the last of the prefix's test ports (no
    # case's own).
    port2="COM39" link2="$WINEPREFIX/ports/com39"
    "$sim" --link "$link2" --no-pace --crc-error-after 3 >/dev/null 2>"$work/sim2.log" &
    sim2pid=$!
    image="$work/furnace.hex"; make_image "$image" 40
    start_sim --target furnace --generation 2.0 --no-pace
    for _ in $(seq 200); do [ -e "$link2" ] && break; sleep 0.05; done
    # Windows' names know no case: COMn and comn are one port, refused before anything opens.
    rc=0
    "$KW_WINE" "$cli" --lang en --port "$port" --port "com$n" "$image" >"$work/cli.out" 2>"$work/cli.log" || rc=$?
    [ "$rc" = 2 ] || fail "the same port twice: exit code $rc, wanted 2"
    grep -q "is given twice" "$work/cli.log" || fail "no line about the port given twice"
    rc=0
    "$KW_WINE" "$cli" --lang en --json --audit "$(winepath_of "$work")\\record.jsonl" --port "$port" --port "$port2" "$image" \
      >"$work/cli.out" 2>"$work/cli.log" || rc=$?
    stop_sim
    [ "$rc" = 4 ] || fail "exit code $rc, wanted 4 (the second controller's CRC error)"
    cmp -s "$image" "$work/record.bin" || fail "the sound controller received other bytes than the file"
    grep -q " $port: Furnace programming completed" "$work/cli.log" || fail "no completion line named $port"
    grep -q " $port2: CRC Error! Repower" "$work/cli.log" || fail "no CRC error line named $port2"
    python3 - "$work/cli.out" "$work/record.jsonl" "$port" "$port2" <<'PY' || fail "events or record not as expected"
import json, sys
events = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
record = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
assert all(e["schema"] == 1 for e in events + record)
results = {e["controller"]: e["result"] for e in events if e["event"] == "result"}
assert results == {sys.argv[3]: "ok", sys.argv[4]: "bootloader-error"}, results
assert sorted((r["port"], r["result"]) for r in record) == sorted([(sys.argv[3], "ok"), (sys.argv[4], "bootloader-error")]), record
PY
    ;;
  many)
    count=${KW_E2E_CONTROLLERS:-40}
    image="$work/furnace.hex"
    # Longer on the line than the identification's limit: a controller whose port the wait does
    # not cover is not heard before the others are done.
    if [ -n "${KW_E2E_IMAGE:-}" ]; then cp "$KW_E2E_IMAGE" "$image"; else make_image "$image" 60; fi
    ports=()
    for i in $(seq 0 $((count - 1))); do
      m=$((n + i))
      kw_test_port "$m" || fail "COM$m is not one of the prefix's test ports"
      l="$WINEPREFIX/ports/com$m"
      "$sim" --link "$l" --record "$work/record$m.bin" >/dev/null 2>"$work/sim$m.log" &
      many_pids+=($!) many_links+=("$l")
      ports+=(--port "COM$m")
    done
    for l in "${many_links[@]}"; do
      for _ in $(seq 200); do [ -e "$l" ] && break; sleep 0.05; done
      [ -e "$l" ] || fail "a simulator made no port ($l)"
    done
    rc=0
    TIMEFORMAT="%R %U %S"
    { time "$KW_WINE" "$cli" --lang en --json --timeout-id 2 "${ports[@]}" "$image" >"$work/cli.out" 2>"$work/cli.log" || rc=$?; } 2>"$work/time"
    for p in "${many_pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
    many_pids=()
    [ "$rc" = 0 ] || fail "exit code $rc, wanted 0"
    for i in $(seq 0 $((count - 1))); do
      m=$((n + i))
      cmp -s "$image" "$work/record$m.bin" || fail "COM$m received other bytes than the file"
      named="COM$m: "; [ "$count" -gt 1 ] || named=""  # one controller's lines name none
      grep -q " ${named}Furnace programming completed" "$work/cli.log" || fail "no completion line for COM$m"
    done
    python3 - "$work/cli.out" "$count" <<'PY' || fail "the events do not give every controller as programmed"
import json, sys
results = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if '"event":"result"' in l]
assert len(results) == int(sys.argv[2]) and all(r["result"] == "ok" for r in results), results
PY
    read -r wall user sys <"$work/time"
    echo "many: $count controllers, $(stat -c %s "$image") bytes each: ${wall} s wall, $(python3 -c "print(f'{$user + $sys:.2f}')") s CPU (kilnwise-cli under Wine)"
    ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
echo "ok: $case_name"
