#!/usr/bin/env bash
# kilnwise.exe under Wine, driven from another process by kwdrive.exe as a person would drive it,
# against the Linux simulator on a pseudo-terminal that the prefix shows as a COM port.
#   tests/win/window-e2e.sh CASE kilnwise.exe kwdrive.exe kilnwise-sim COMn
# CASE: furnace-G or console-G (G a bootloader generation; the image must arrive byte for byte),
# crc-error, closing (the closing question, a menu open and the window being moved, all
# mid-transfer while the bytes go on),
# start (the window as first shown, the version record, language switching and hints, the About
# box, the error box), damaged (a damaged file's question), port-list (the drop-down probe),
# port-again (a failed port name typed again), keys (the keyboard alone: Tab, Esc, Enter, the
# arrows, the focus after a box), resize (widened, as one opened at that size), dpi (the layout scaled to a 150 % screen, in a prefix of its
# own), time-format (the log's time stamp under a pinned 24-hour and 12-hour format, in that
# prefix).
# Keys are sent through the X server with xdotool, as a person's keyboard sends them.
# Without DISPLAY it runs on an Xvfb server of its own.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$@"
fi
source "$here/wine-env.sh"
case_name=$1 exe=$2 drive=$3 sim=$4 port=$5
kw_wine_prefix_ready
n=${port#COM}
link="$WINEPREFIX/ports/com$n"
work=$(mktemp -d)
simpid="" kwpid=""
cleanup() {
  if [ -n "$kwpid" ]; then kill "$kwpid" 2>/dev/null || true; wait "$kwpid" 2>/dev/null || true; fi
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
  rm -rf "$work"
  rm -f "$link"  # never left for a pseudo-terminal reused later
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- kilnwise-sim:"; tail -20 "$work/sim.log" 2>/dev/null || true; exit 1; }

# shellcheck source=e2e-sim.sh
source "$here/e2e-sim.sh"

# The window and its driver share a number, by which the driver finds its own window.
export KILNWISE_TEST_SEAM=$((n * 100000 + $$ % 100000))
start_window() {
  "$KW_WINE" "$exe" >"$work/kilnwise.log" 2>&1 &
  kwpid=$!
}

# Runs the steps on standard input; the window must then be gone and its process ended.
drive() {
  cat >"$work/script.txt"
  "$KW_WINE" "$drive" "$(winepath_of "$work/script.txt")" | tr -d '\r' || fail "the driver stopped (above)"
  for _ in $(seq 200); do kill -0 "$kwpid" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$kwpid" 2>/dev/null && fail "kilnwise.exe is still running"
  wait "$kwpid" || fail "kilnwise.exe ended with $?"
  kwpid=""
}

# Runs the steps on standard input; the window stays.
drive_part() {
  cat >"$work/script.txt"
  "$KW_WINE" "$drive" "$(winepath_of "$work/script.txt")" | tr -d '\r' || fail "the driver stopped (above)"
}

win_path() { winepath_of "$1"; }

# A prefix of the case's own, for the settings that are the whole prefix's (its DPI, the user's
# time format); its server ends with the case.
own_prefix() {
  export WINEPREFIX="${WINEPREFIX%/}-own"
  kw_wine_prefix_ready
  link="$WINEPREFIX/ports/com$n"
  trap 'cleanup; "$KW_WINESERVER" -k 2>/dev/null || true' EXIT
}

case "$case_name" in
  furnace-*|console-*)
    target=${case_name%%-*} generation=${case_name#*-}
    Target=${target^}
    image="$work/${target:0:1}_firmware.hex"
    make_image "$image" 30
    size=$(stat -c %s "$image")
    start_sim --target "$target" --generation "$generation"
    radio=RadioButton2; [ "$target" = console ] && radio=RadioButton1
    start_window
    drive <<EOF
window 30
menu English1
file $(win_path "$image")
click Button2
wait-log 10  File checked: 31 records, 480 data bytes, 0000-01DF
checked $radio 1
enabled RadioButton1 0
type-port $port
wait-log 10  $port status set
enabled ComboBox1 0
enabled bbBR 1
state menu.Reset1.enabled 1
enabled Button1 1
state menu.Programm1.enabled 1
click Button1
wait-log 30  Data sending succeeded
wait-log 30  $Target programming completed
text StaticText1 $size
caption Kilnwise: 100%
state gauge 100
state accessible.StaticText1 Bytes sent: $size
# An error box's caption is the application's title, which keeps the last percentage.
raise Test fault
box 10 Kilnwise: 100%
box-text Test fault
answer ok
figures
close
gone 10
EOF
    stop_sim
    cmp -s "$image" "$work/record.bin" || fail "the simulator received other bytes than the file"
    ;;
  crc-error)
    image="$work/furn.hex"; make_image "$image" 30
    start_sim --target furnace --generation 2.0 --no-pace --crc-error-after 3
    start_window
    drive <<EOF
window 30
menu English1
file $(win_path "$image")
click Button2
type-port $port
enabled Button1 1
click Button1
wait-log 30  CRC Error! Repower
close
gone 10
EOF
    ;;
  closing)
    # About 10 s at the line rate: the question and the menu are opened while it runs.
    image="$work/furn.hex"; make_image "$image" 200
    start_sim --target furnace --generation 2.0
    start_window
    drive <<EOF
window 30
file $(win_path "$image")
click Button2
type-port $port
enabled Button1 1
click Button1
wait-log 10  Начало передачи данных...
moving 1
close
box 10 Выход
box-text Процесс программирования ещё не завершён!\n\nВы действительно хотите остановить процесс?
state closeQuestion 1
moving 1.5
answer cancel
state closeQuestion 0
open-menu
state inMenu 1
moving 1.5
close-menu
menu-open 0
# Moving the window (Wine's own move loop, without a window manager) stops nothing either.
start-move
state inSizeMove 1
moving 1.5
end-move
state inSizeMove 0
wait-log 30  Данные успешно переданы
wait-log 30  Программирование печи завершено
figures
close
gone 10
EOF
    stop_sim
    cmp -s "$image" "$work/record.bin" || fail "the simulator received other bytes than the file"
    ;;
  start)
    exe_dir=$(dirname "$exe")
    rm -f "$exe_dir/console_parameters.ini"
    start_window
    drive <<'EOF'
window 30
caption Kilnwise
log-lines 1
no-log Set communication port!
wait-log 1  Выберите порт соединения!
text TxD 
text StaticText1 -1
state accessible.StaticText1 Передано байт: -1
text ComboBox1 Выбор порта
enabled Button1 0
state menu.Programm1.enabled 0
enabled bbBR 1
state menu.Reset1.enabled 0
state menu.Russian1.checked 1
state menu.English1.checked 0
checked RadioButton1 0
checked RadioButton2 0
state client 501,440
state rect.Button2 16,32,65,25
state rect.RadioGroup1 288,0,198,57
state rect.Messages 16,216,470,177
state rect.CGauge 16,398,470,21
state menu.Open1.shortcut Ctrl+O
state menu.Exit1.shortcut Ctrl+X
state menu.Programm1.shortcut Ctrl+P
state menu.Reset1.shortcut Ctrl+R
# Ctrl+P while programming is off does nothing.
menu Programm1
sleep 0.3
log-lines 1
hover Button2
status Загрузить прошивку
state tooltip.Button2 Загрузить прошивку
hover Label1
status 
# Russian again while Russian changes nothing.
menu Russian1
sleep 0.3
state menu.Programm1 Прошить
menu English1
sleep 0.3
state menu.English1.checked 1
state menu.Russian1.checked 0
state menu.File1 File
state menu.Open1 Open...
state menu.Exit1 Exit
state menu.Action1 Action
state menu.Programm1 Programming
state menu.Reset1 Reset
state menu.Language1 Language
state menu.Russian1 Русский
state menu.Help1 Help
state menu.About1 About programm
text Button1 Programming
text Button2 Loading
text RadioGroup1 Controller programming
text RadioButton1 console
text RadioButton2 furnace
text Label1 Messages:
text ComboBox1 COM-port set
state hint.ComboBox1 Communication port setting
state hint.TxD Programmable file
state hint.Messages Message window
state hint.bbBR Reset controller
state tooltip.bbBR Reset controller
hover RadioButton2
status Furnace programming
state accessible.StaticText1 Bytes sent: -1
caption Kilnwise
raise Test fault
box 10 Kilnwise
box-text Test fault
key Return
box-gone 5
log-lines 1
menu About1
box 10 About programm
box-text 'Kilnwise' allows programming of furnace and console controllers.\nVersion: 2.33.\n\nhttps://kilnwise.example.org\t\te-mail: service@kilnwise.example.org
answer ok
menu Russian1
sleep 0.3
state menu.Programm1 Прошивка
text Button2 Загрузка
text ComboBox1 Выбор порта
state hint.Button1 Прошить устройство
menu About1
box 10 О программе
answer ok
close
gone 10
EOF
    grep -q '^\[ZRN KILNWISE\]' "$exe_dir/console_parameters.ini" || fail "no version record section"
    grep -q '^Version=2_33' "$exe_dir/console_parameters.ini" || fail "no version record"
    ;;
  damaged)
    image="$work/furn_bad.hex"; make_image "$image" 10 bad
    start_window
    drive <<EOF
window 30
file $(win_path "$image")
click Button2
wait-log 10  Файл повреждён: строка 3, контрольная сумма: ожидалась
checked RadioButton2 0
enabled RadioButton2 1
click RadioButton2
box 10 Файл повреждён
box-text Загруженный файл прошивки повреждён (см. сообщения).\n\nВсё равно стереть программу контроллера и прошить его этим файлом?
answer no
checked RadioButton2 0
click RadioButton2
box 10 Файл повреждён
answer yes
checked RadioButton2 1
# Esc answers No: no target is chosen, and the focus is back on the button.
click RadioButton1
box 10 Файл повреждён
key Escape
box-gone 5
checked RadioButton1 0
checked RadioButton2 0
focus RadioButton1
close
gone 10
EOF
    ;;
  dpi)
    # The prefix's screen at 144 dpi (150 %) for this case alone: the window is laid out 1.5 times
    # as large, with its fonts and pictures.
    own_prefix
    set_dpi() { "$KW_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
    set_dpi 144
    trap 'set_dpi 96; cleanup; "$KW_WINESERVER" -k 2>/dev/null || true' EXIT
    start_window
    drive <<'EOF'
window 30
state dpi 144
state client 752,660
state rect.Button2 24,48,98,38
state rect.RadioGroup1 432,0,297,86
state rect.TxD 24,96,705,194
state rect.CGauge 24,597,705,32
# Neighbours that touch at 96 dpi still touch: the label and the counter end where the log
# begins.
state rect.Label1 24,305,110,19
state rect.StaticText1 552,299,102,25
state rect.Messages 24,324,705,266
no-overlap
# The reset button's picture is drawn at 24 pixels, its edges blended, not scaled up from 16.
colours bbBR 24
caption Kilnwise
close
gone 10
EOF
    ;;
  keys)
    # The keyboard alone, keys sent through the X server: Tab goes round every control, the
    # target pair is one stop, Esc closes nothing, the focus comes back after a box.
    image="$work/furn.hex"; make_image "$image" 10
    start_window
    drive <<EOF
window 30
focus Button2
key Tab
focus RadioButton1
key Tab
focus ComboBox1
key Tab
focus TxD
key Tab
focus Messages
key Tab
focus bbBR
key Tab
focus Button2
key shift+Tab
focus bbBR
key shift+Tab shift+Tab
focus TxD
# Esc in a view, in the log and on a button closes nothing.
key Escape
still 0.5
focus TxD
key Tab Escape
still 0.5
focus Messages
# The arrow keys choose between the target buttons, which are one stop.
key Tab Tab Tab
focus RadioButton1
key Down
focus RadioButton2
checked RadioButton2 1
checked RadioButton1 0
key shift+Tab Tab
focus RadioButton2
key Up
checked RadioButton1 1
# After a box the focus is where it was.
key Tab Tab
focus TxD
menu About1
box 10 О программе
key Return
box-gone 5
focus TxD
# Esc closes the port box's open list and nothing else.
key shift+Tab
focus ComboBox1
key F4
state portListOpen 1
key Escape
state portListOpen 0
still 0.5
focus ComboBox1
# Enter presses the focused button: Загрузка loads (the test seam names the file).
file $(win_path "$image")
key shift+Tab shift+Tab
focus Button2
key Return
wait-log 10  Файл проверен
# Ctrl+X is Exit1 also in the port box.
key Tab
focus ComboBox1
key ctrl+x
gone 10
EOF
    ;;
  port-again)
    # A port name that failed is tried again when it is typed again and Enter is pressed: the
    # adapter may have been plugged in since.
    start_window
    drive_part <<EOF
window 30
menu English1
press ComboBox1
focus ComboBox1
key Home shift+End
type $port
key Return
wait-log 10  $port can't be open
EOF
    start_sim --target console --generation 2.2 --no-pace
    drive <<EOF
window 10
focus ComboBox1
key Home shift+End
type $port
key Return
wait-log 10  $port open
wait-log 10  $port status set
enabled ComboBox1 0
close
gone 10
EOF
    ;;
  time-format)
    # The log's time stamp follows the user's long time format, 24-hour and 12-hour alike.
    own_prefix
    set_format() { "$KW_WINE" reg add 'HKCU\Control Panel\International' /v sTimeFormat /t REG_SZ /d "$1" /f >/dev/null 2>&1; }
    for pinned in 'HH:mm:ss|[0-2][0-9]:[0-5][0-9]:[0-5][0-9] .*' 'tt hh:mm:ss|(AM|PM) [01][0-9]:[0-5][0-9]:[0-5][0-9] .*'; do
      set_format "${pinned%%|*}"
      start_window
      drive <<EOF
window 30
log-match ${pinned#*|}
close
gone 10
EOF
    done
    "$KW_WINE" reg delete 'HKCU\Control Panel\International' /v sTimeFormat /f >/dev/null 2>&1 || true
    ;;
  resize)
    # Widened with the keyboard, the window looks as one opened at its new size: no line of the
    # target buttons' frame stays at its old right edge.
    start_window
    drive <<'EOF'
window 30
widen 12
shot sized
repaint
shot whole
same-shot sized whole
close
gone 10
EOF
    ;;
  port-list)
    start_sim --target console --generation 2.2 --no-pace
    start_window
    drive <<EOF
window 30
choose-port $port
list-has $port
wait-log 10  $port открыт
wait-log 10  $port настроен
enabled ComboBox1 0
close
gone 10
EOF
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
echo "PASS: $case_name"
