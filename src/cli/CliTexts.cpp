/*
 * Maps the command line's failure reasons, exit codes, targets and signals to message texts and
 * fixed words, with each text held in a Russian and an English form. CliTexts is a table indexed
 * by the CliText enumerators, and TextIn picks one column by the language number. The helper
 * functions only choose an enumerator or a literal; the callers pass the result to TextIn and
 * FormatText, which fill the %1, %2 and %3 slots. CliFileRefused is the one helper that also
 * builds the argument for the message. It decides whether a loaded firmware file may be used at
 * all.
 */
#include "cli/CliTexts.h"

#include "cli/CliOptions.h"

#include "image/Firmware.h"
#include "image/FirmwareLoad.h"
#include "link/SerialPort.h"
#include "text/EscapeControls.h"

// The entries must stay in the same order as the CliText enumerators, because a text is found by
// using its enumerator as the index; the comment above each pair names the enumerator it belongs
// to. The array has the fixed size kCliTextCount, so the compiler rejects an extra entry but
// accepts a missing one at the end. Texts that become time-stamped log lines begin with a space,
// while option errors and list labels do not; keep that when adding an entry. In
// kCliPortBeyondLimit the slot %3 comes before %2 in both languages, so the argument order does
// not follow the reading order.
const TextPair CliTexts[kCliTextCount] = {
    // kCliInterrupted
    {" Прервано пользователем", " Interrupted by the user"},
    // kCliTimeoutIdentification
    {" Тайм-аут: загрузчик не представился за %1 с",
     " Time-out: the bootloader did not identify itself within %1 s"},
    // kCliTimeoutReadiness
    {" Тайм-аут: загрузчик не сообщил о готовности за %1 с",
     " Time-out: the bootloader did not report ready within %1 s"},
    // kCliTimeoutEntry
    {" Тайм-аут: загрузчик не подтвердил вход за %1 с",
     " Time-out: the bootloader did not acknowledge the entry within %1 s"},
    // kCliTimeoutCompletion
    {" Тайм-аут: загрузчик не сообщил о завершении за %1 с после того, как линия передала "
     "последний байт",
     " Time-out: the bootloader did not report completion within %1 s after the line had "
     "carried the last byte"},
    // kCliTimeoutHidAppearance
    {" Тайм-аут: контроллер не появился на USB за %1 с",
     " Time-out: no controller appeared on USB within %1 s"},
    // kCliTimeoutHidReport
    {" Тайм-аут: устройство не выдало ожидаемый отчёт за %1 с",
     " Time-out: the device did not deliver the report asked for within %1 s"},
    // kCliFileUnreadable
    {" Не возможно прочитать файл: %1", " File unreadable: %1"},
    // kCliFileEmpty
    {" Файл '%1' пуст: прошивать нечего", " File '%1' is empty: nothing to program"},
    // kCliPortMissing
    {" Порт %1 не существует", " Port %1 does not exist"},
    // kCliPortNotSerial
    {" %1 не является последовательным портом", " %1 is not a serial port"},
    // kCliPortNoAccess
    {" Нет доступа к порту %1: добавьте пользователя в группу dialout "
     "(sudo usermod -aG dialout $USER) и войдите в систему заново",
     " No access to port %1: add the user to the group dialout "
     "(sudo usermod -aG dialout $USER) and log in again"},
    // kCliPortBusy
    {" Порт %1 занят другой программой", " Port %1 is busy: another program holds it"},
    // kCliPortNotConfigured
    {" Порт %1 не удаётся настроить", " Port %1 cannot be configured"},
    // kCliPortGone
    {" Порт %1 пропал", " Port %1 has gone away"},
    // kCliHidNoAccess
    {" Нет доступа к HID-устройству %1 ('%2' s/n:%3): установите правило "
     "packaging/udev/70-kilnwise.rules в /etc/udev/rules.d/, выполните "
     "'sudo udevadm control --reload && sudo udevadm trigger' и переподключите контроллер",
     " No access to HID device %1 ('%2' s/n:%3): install packaging/udev/70-kilnwise.rules "
     "into /etc/udev/rules.d/, run 'sudo udevadm control --reload && sudo udevadm trigger' "
     "and plug the controller in again"},
    // kCliHidBusy
    {" HID-устройство %1 ('%2' s/n:%3) занято другой программой: закройте её",
     " HID device %1 ('%2' s/n:%3) is busy: another program holds it; close that program"},
    // kCliHidWaiting
    {" Ожидание контроллера на USB...", " Waiting for the controller on USB..."},
    // kCliResetSent
    {" Команда сброса отправлена", " Reset command sent"},
    // kCliResetNotSent
    {" Команда сброса не отправлена", " Reset command not sent"},
    // kCliUnknownOption
    {"неизвестный параметр '%1'", "unknown option '%1'"},
    // kCliUnknownTarget
    {"неизвестный контроллер '%1' (furnace или console)",
     "unknown target '%1' (furnace or console)"},
    // kCliNoTarget
    {"контроллер не определён по имени файла '%1': укажите --target furnace|console",
     "the file name '%1' does not tell the target: give --target furnace|console"},
    // kCliUnknownLanguage
    {"неизвестный язык '%1' (ru или en)", "unknown language '%1' (ru or en)"},
    // kCliNoLink
    {"укажите порт (--port ИМЯ) или USB (--hid)", "give a port (--port NAME) or USB (--hid)"},
    // kCliTwoLinks
    {"--port и --hid исключают друг друга", "--port and --hid exclude each other"},
    // kCliNoFile
    {"не указан файл прошивки", "no firmware file given"},
    // kCliTooManyFiles
    {"указано больше одного файла прошивки", "more than one firmware file given"},
    // kCliResetWithFile
    {"--reset не принимает файл прошивки", "--reset takes no firmware file"},
    // kCliBadTimeLimit
    {"недопустимый предел времени %1 '%2' (секунды, от 0.1 до 1000000)",
     "bad time limit %1 '%2' (seconds, from 0.1 to 1000000)"},
    // kCliTryHelp
    {"Подробности: 'kilnwise-cli --help'.", "Try 'kilnwise-cli --help'."},
    // kCliListSerial
    {"Последовательные порты:", "Serial ports:"},
    // kCliListHid
    {"HID-устройства (VID 0483, KORLIN):", "HID devices (vendor 0483, KORLIN):"},
    // kCliListNone
    {"  (нет)", "  (none)"},
    // kCliListBusy
    {"(занято)", "(busy)"},
    // kCliListNoAccess
    {"(нет доступа: см. packaging/udev/70-kilnwise.rules)",
     "(no access: see packaging/udev/70-kilnwise.rules)"},
    // kCliProgressBytes
    {"байт", "bytes"},
    // kCliProgressRate
    {"Б/с", "B/s"},
    // kCliProgressLeft
    {"осталось %1 с", "%1 s left"},
    // kCliFileMissing
    {" Файл %1 не существует", " File %1 does not exist"},
    // kCliFileNotRegular
    {" %1 не является обычным файлом", " %1 is not a regular file"},
    // kCliFileTooLarge
    {" Файл %1 слишком велик (больше 2 МБ): прошивки такого размера не бывает",
     " File %1 is too large (over 2 MB): no firmware is that large"},
    // kCliFileNoAccess
    {" Нет прав на чтение файла %1", " No permission to read file %1"},
    // kCliDashFileHint
    {"неизвестный параметр '%1'; файл с таким именем укажите как './%1' или после '--'",
     "unknown option '%1'; for a file of that name write './%1' or put '--' before it"},
    // kCliPortInUse
    {" %1 — терминал, который уже используется, а не порт контроллера",
     " %1 is a terminal in use, not a controller port"},
    // kCliPortCannotOpen
    {" Порт %1 не открывается", " Port %1 cannot be opened"},
    // kCliListInUse
    {"(терминал используется)", "(a terminal in use)"},
    // kCliHelp: what stands before the options both systems share
    {"Использование: kilnwise-cli [параметры] ФАЙЛ\n"
     "       kilnwise-cli --check ФАЙЛ\n"
     "Записывает прошивку в контроллер печи или пульта через его загрузчик.\n"
     "\n"
     "  -p, --port ИМЯ|ПУТЬ      последовательный порт (ttyUSB0, /dev/serial/by-id/...)\n"
     "      --hid                ждать контроллер на USB (VID 0483, производитель KORLIN)\n"
     "  -t, --target furnace|console\n"
     "                           контроллер (по умолчанию по первой букве имени файла: f/c)\n"
     "  -l, --lang ru|en         язык сообщений (по умолчанию по локали: ru, если\n"
     "                           LC_ALL, LC_MESSAGES или LANG начинается с ru, иначе en)\n"
     "      --list               показать порты (не открывая их) и подходящие HID-устройства\n",
     "Usage: kilnwise-cli [options] FILE\n"
     "       kilnwise-cli --check FILE\n"
     "Writes firmware into the furnace or console controller through its bootloader.\n"
     "\n"
     "  -p, --port NAME|PATH     serial port (ttyUSB0, /dev/serial/by-id/...)\n"
     "      --hid                wait for the controller on USB (vendor 0483, maker KORLIN)\n"
     "  -t, --target furnace|console\n"
     "                           controller (default: the file name's first letter, f/c)\n"
     "  -l, --lang ru|en         language of the messages (default from the locale: ru when\n"
     "                           LC_ALL, LC_MESSAGES or LANG starts with ru, else en)\n"
     "      --list               list the serial ports (without opening them) and matching\n"
     "                           HID devices\n"},
    // kCliHelpCommonOptions: the options both systems share
    {"      --reset              отправить команду сброса и выйти\n"
     "      --check              только проверить файл (Intel HEX) и вывести сводку; без порта\n"
     "      --force              прошивать и повреждённый файл (без этого он отвергается)\n"
     "      --timeout-id С       ждать представления загрузчика (10 с)\n"
     "      --timeout-ready С    ждать готовности ':' загрузчиков v1.0-v2.2 (10 с)\n"
     "      --timeout-entry С    ждать подтверждения входа '/' загрузчиков v3.0/v4.0 (10 с)\n"
     "      --timeout-done С     ждать завершения ')' после последнего байта, и порт,\n"
     "                           который перестал принимать данные (30 с)\n"
     "      --timeout-hid С      ждать появления контроллера на USB (30 с)\n"
     "\n"
     "Производственная линия:\n"
     "      --port можно указать несколько раз: все контроллеры прошиваются сразу,\n"
     "                           одним и тем же файлом и контроллером\n"
     "      --all                с --hid: все контроллеры на USB (по порядку серийных номеров)\n"
     "      --serial SN          с --hid: контроллер с этим серийным номером (можно несколько)\n"
     "      --repeat             станция: после каждого изделия ждать следующее на том же\n"
     "                           порту или USB, до Ctrl+C\n"
     "      --count N            с --repeat: закончить после N изделий (на каждом порту)\n"
     "      --hold-off С         с --repeat: после изделия его перезапуск в течение С секунд\n"
     "                           (3 с) — это то же изделие: он записывается в журнал и\n"
     "                           остаётся без ответа; следующее изделие — первое объявление\n"
     "                           загрузчика после этого срока (на USB: другой контроллер\n"
     "                           сразу, тот же — после отсутствия дольше срока)\n"
     "      --json               события JSON (schema 1) по одному в строке в стандартный вывод\n"
     "      --audit ФАЙЛ         дописывать в ФАЙЛ строку JSON о каждой прошивке\n"
     "\n",
     "      --reset              send the reset command and exit\n"
     "      --check              only check the file (Intel HEX) and print its summary; no port\n"
     "      --force              program a damaged file too (refused without it)\n"
     "      --timeout-id S       wait for the bootloader's identification (10 s)\n"
     "      --timeout-ready S    wait for ready ':' of v1.0-v2.2 bootloaders (10 s)\n"
     "      --timeout-entry S    wait for the entry acknowledgement '/' of v3.0/v4.0 (10 s)\n"
     "      --timeout-done S     wait for completion ')' after the last byte, and for a port\n"
     "                           that stops taking data (30 s)\n"
     "      --timeout-hid S      wait for the controller to appear on USB (30 s)\n"
     "\n"
     "Production line:\n"
     "      --port may be given more than once: every controller is programmed at once,\n"
     "                           with the same file and target\n"
     "      --all                with --hid: every USB controller (in serial-number order)\n"
     "      --serial SN          with --hid: the controller with this serial number (repeatable)\n"
     "      --repeat             a station: after each unit, wait for the next one on the same\n"
     "                           port or USB slot, until Ctrl+C\n"
     "      --count N            with --repeat: stop after N units (on each port)\n"
     "      --hold-off S         with --repeat: for S seconds after a unit (3 s) its restart\n"
     "                           is that unit: logged and not answered; the next unit is the\n"
     "                           first bootloader to announce itself after that (on USB:\n"
     "                           another controller at once, the same one after it has been\n"
     "                           away for longer than S)\n"
     "      --json               events as JSON lines (schema 1) on standard output\n"
     "      --audit FILE         append a JSON line for each controller's run to FILE\n"
     "\n"},
    // kCliHelpEnd: what follows them
    {"  -h, --help               эта справка\n"
     "  -V, --version            версия\n"
     "\n"
     "Сообщения с отметкой времени выводятся в стандартный поток ошибок; на терминале\n"
     "там же показывается строка хода передачи. Ctrl+C сразу прерывает работу.\n"
     "\n"
     "Коды завершения:\n"
     "    0  прошивка подтверждена загрузчиком (')'); --check: файл исправен\n"
     "    2  неверные параметры (и исключающие друг друга); файла нет, он больше 2 МБ,\n"
     "       пуст, не читается или повреждён (в том числе без данных); неизвестный контроллер\n"
     "    3  порт не открывается или не настраивается; нет доступа к HID-устройству\n"
     "    4  ошибка загрузчика ('.' ошибка CRC, tab ошибка идентификации или ')' до конца\n"
     "       прошивки)\n"
     "    5  истекло время ожидания\n"
     "    6  запись не удалась (порт пропал)\n"
     "    7  строка журнала (--audit) не записана; станция останавливается\n"
     "       Несколько контроллеров: 0, если прошиты все, иначе код первого по порядку\n"
     "       с ошибкой\n"
     "  128+N  завершено сигналом N; порт сначала освобождается и настройки возвращаются:\n"
     "  129  терминал закрыт (SIGHUP)\n"
     "  130  прервано (Ctrl+C, SIGINT)\n"
     "  131  прервано (Ctrl+\\, SIGQUIT)\n"
     "  138  SIGUSR1\n"
     "  140  SIGUSR2\n"
     "  141  не удаётся писать в стандартный вывод или поток ошибок (SIGPIPE не\n"
     "       действует)\n"
     "  142  SIGALRM\n"
     "  143  SIGTERM\n"
     "\n"
     "Файл, имя которого начинается с '-', укажите как ./-файл.hex или после '--'.\n",
     "  -h, --help               this text\n"
     "  -V, --version            the version\n"
     "\n"
     "Time-stamped messages go to standard error; on a terminal a progress line is shown\n"
     "there too. Ctrl+C stops the run at once.\n"
     "\n"
     "Exit codes:\n"
     "    0  programming confirmed by the bootloader (')'); --check: the file is sound\n"
     "    2  bad arguments (options that exclude each other too); file missing, over 2 MB,\n"
     "       empty, unreadable or damaged (without data too); unknown target\n"
     "    3  port cannot be opened or configured; no access to the HID device\n"
     "    4  bootloader error ('.' CRC error, tab identification error, or ')' before the\n"
     "       end of the image)\n"
     "    5  a wait ran out of time\n"
     "    6  a write failed (the port went away)\n"
     "    7  a line of the record (--audit) could not be written; a station stops\n"
     "       Several controllers: 0 when every one was programmed, else the code of the\n"
     "       first one, in the order given, that failed\n"
     "  128+N  ended by the signal N; the port is released and its settings put back first:\n"
     "  129  the terminal closed (SIGHUP)\n"
     "  130  interrupted (Ctrl+C, SIGINT)\n"
     "  131  interrupted (Ctrl+\\, SIGQUIT)\n"
     "  138  SIGUSR1\n"
     "  140  SIGUSR2\n"
     "  141  standard output or standard error cannot be written (SIGPIPE is ignored)\n"
     "  142  SIGALRM\n"
     "  143  SIGTERM\n"
     "\n"
     "A file whose name starts with '-' is given as ./-file.hex or after '--'.\n"},
    // kCliTimeoutStalled
    {" Тайм-аут: порт не принимает данные уже %1 с",
     " Time-out: the port has taken no data for %1 s"},
    // kCliMissingValue
    {"параметру %1 нужно значение", "option %1 needs a value"},
    // kCliQuitByUser
    {" Прервано пользователем (Ctrl+\\, SIGQUIT)", " Interrupted by the user (Ctrl+\\, SIGQUIT)"},
    // kCliHungUp
    {" Завершено: терминал закрыт (SIGHUP)", " Ended: the terminal was closed (SIGHUP)"},
    // kCliEndedBySignal
    {" Завершено сигналом %1", " Ended by the signal %1"},
    // kCliOutputFailed
    {" Завершено: не удаётся писать в стандартный вывод или поток ошибок",
     " Ended: standard output or standard error cannot be written"},
    // kCliConflict
    {"%1 и %2 исключают друг друга", "%1 and %2 exclude each other"},
    // kCliListTakesNoFile
    {"--list не принимает файл или другие слова ('%1')", "--list takes no file or other words ('%1')"},
    // kCliPortRelative
    {" Порт %1: относительный путь не принимается; укажите полный путь (/dev/...) или имя (ttyUSB0)",
     " Port %1: a relative path is not accepted; give the full path (/dev/...) or the name (ttyUSB0)"},
    // kCliNeedsHid
    {"%1 выбирает контроллеры на USB: укажите и --hid", "%1 chooses controllers on USB: give --hid too"},
    // kCliGivenTwice
    {"контроллер '%1' указан дважды", "the controller '%1' is given twice"},
    // kCliSummaryHeader
    {"контроллер\tприбор\tзагрузчик\tрезультат\tбайт\tвремя",
     "controller\ttarget\tbootloader\tresult\tbytes\ttime"},
    // kCliResultOk
    {"прошит", "programmed"},
    // kCliResultUsage
    {"неверный ввод", "bad input"},
    // kCliResultPort
    {"порт недоступен", "port unavailable"},
    // kCliResultBootloader
    {"ошибка загрузчика", "bootloader error"},
    // kCliResultTimeout
    {"тайм-аут", "time-out"},
    // kCliResultWrite
    {"ошибка записи", "write failed"},
    // kCliResultInterrupted
    {"прервано", "interrupted"},
    // kCliAuditUnwritable
    {" Файл журнала '%1' не удаётся дополнить: %2", " The record file '%1' cannot be appended to: %2"},
    // kCliAuditWriteFailed
    {" Строка не записана в файл журнала '%1': %2", " A line could not be written to the record file '%1': %2"},
    // kCliStationUnit
    {" Изделие %1: %2, %3 байт, %4 с", " Unit %1: %2, %3 bytes, %4 s"},
    // kCliStationTotal
    {" Всего изделий: %1, прошито: %2, не прошито: %3", " Units: %1, programmed: %2, not programmed: %3"},
    // kCliBadCount
    {"неверное число изделий '%1' для --count: целое от 1", "bad unit count '%1' for --count: a whole number from 1"},
    // kCliCountNeedsRepeat
    {"--count ограничивает станцию: укажите и --repeat", "--count limits a station: give --repeat too"},
    // kCliHoldOffNeedsRepeat
    {"--hold-off относится к станции: укажите и --repeat", "--hold-off belongs to a station: give --repeat too"},
    // kCliUnitRestarted
    {" Изделие %1 перезапустилось", " Unit %1 restarted"},
    // kCliResultRecord
    {"не записано в журнал", "not recorded"},
    // kCliResultReset
    {"сброшен", "reset"},
    // kCliOptionTwice
    {"%1 указан больше одного раза", "%1 is given more than once"},
    // kCliAuditIsFirmware
    {" Файл журнала '%1' — это сам файл прошивки", " The record file '%1' is the firmware file itself"},
    // kCliPortBeyondLimit
    {" Порт %1 не открыт: процессу разрешено не больше %3 открытых файлов (ulimit -n), "
     "этого хватает на одновременную работу с портами в количестве %2",
     " Port %1 is not opened: the process may have at most %3 files open (ulimit -n), "
     "enough for %2 ports at once"},
};

// Picks the message for a file that could not be opened; FileOpenFailure::Missing, for example,
// gives kCliFileMissing. None and Unreadable have no message of their own and share the generic
// unreadable text.
CliText CliFileFailureText(FileOpenFailure failure) {
  switch (failure) {
    case FileOpenFailure::Missing: return kCliFileMissing;
    case FileOpenFailure::NotRegular: return kCliFileNotRegular;
    case FileOpenFailure::TooLarge: return kCliFileTooLarge;
    case FileOpenFailure::NoAccess: return kCliFileNoAccess;
    case FileOpenFailure::None:
    case FileOpenFailure::Unreadable: break;
  }
  // This also catches any value that matches none of the listed enumerators, so the function
  // always returns a valid index into CliTexts.
  return kCliFileUnreadable;
}

// Returns false, leaving text and argument untouched, when the file opened, has a nonzero size and
// produced an image. Otherwise it returns true and fills in the message to show and its %1
// argument.
bool CliFileRefused(const FirmwareLoad& load, const std::string& path, CliText& text, std::string& argument) {
  if (load.opened && load.size != 0 && load.image) return false;
  // The checks run in a fixed order, so an unopened file never has its size consulted. Not opened,
  // with failure TooLarge, gives kCliFileTooLarge. Opened with size 0 gives kCliFileEmpty. Opened
  // with size 100 but no image, because the content did not parse, gives kCliFileUnreadable.
  text = !load.opened ? CliFileFailureText(load.failure) : load.size == 0 ? kCliFileEmpty : kCliFileUnreadable;
  // The empty-file message quotes only FirmwareBaseName(path), while every other message shows the
  // full path as given. Either string is run through kw::EscapeControls before it is put into the
  // text.
  argument = kw::EscapeControls(text == kCliFileEmpty ? FirmwareBaseName(path) : path);
  return true;
}

// Chooses the log text for a port that kw::OpenSerialPort or a test's opener refused. Each named
// reason gets its own message, such as Busy giving kCliPortBusy.
CliText CliPortRefusalText(kw::OpenRefusal refusal) {
  switch (refusal) {
    case kw::OpenRefusal::Missing: return kCliPortMissing;
    case kw::OpenRefusal::NotSerial: return kCliPortNotSerial;
    case kw::OpenRefusal::TerminalInUse: return kCliPortInUse;
    case kw::OpenRefusal::NoAccess: return kCliPortNoAccess;
    case kw::OpenRefusal::Busy: return kCliPortBusy;
    case kw::OpenRefusal::None:
    case kw::OpenRefusal::Failed: break;
  }
  // None and Failed, and any unlisted value, fall through to the generic "cannot be opened" text,
  // so the result is always a valid index.
  return kCliPortCannotOpen;
}

// Translates a run's exit code into the result word of the summary table, in the chosen language.
// Any code not listed, such as 130 after SIGINT or 143 after SIGTERM, is reported as interrupted.
CliText CliResultText(int exitCode) {
  switch (exitCode) {
    case kExitOk: return kCliResultOk;
    case kExitUsage: return kCliResultUsage;
    case kExitPort: return kCliResultPort;
    case kExitBootloader: return kCliResultBootloader;
    case kExitTimeout: return kCliResultTimeout;
    case kExitWrite: return kCliResultWrite;
    case kExitRecord: return kCliResultRecord;
    default: return kCliResultInterrupted;  // 128 + a signal
  }
}

// Gives the same choice of result as CliResultText, but as a fixed English word that does not
// change with --lang. The cases here and in CliResultText must be kept in step. A code added to
// one and not the other would show, for example, "interrupted" in one output and a real result in
// the other. Codes not listed, such as 130, give "interrupted".
const char* CliResultWord(int exitCode) {
  switch (exitCode) {
    case kExitOk: return "ok";
    case kExitUsage: return "bad-input";
    case kExitPort: return "port";
    case kExitBootloader: return "bootloader-error";
    case kExitTimeout: return "timeout";
    case kExitWrite: return "write-failed";
    case kExitRecord: return "record-failed";
    default: return "interrupted";
  }
}

// Returns the lower-case target name, the same spelling --target accepts, or "-" when no target
// was chosen. The return after the switch also covers any value outside the three enumerators.
const char* CliTargetWord(kw::Target target) {
  switch (target) {
    case kw::Target::Furnace: return "furnace";
    case kw::Target::Console: return "console";
    case kw::Target::None: break;
  }
  return "-";
}

// Builds the log line that ends a run stopped by a signal, in the language given. The lambda T
// only shortens the lookup of a text in that language.
std::string CliSignalLine(int signal, unsigned language) {
  auto T = [language](CliText e) { return TextIn(CliTexts[e], language); };
  switch (signal) {
    // SIGINT and a stop requested without any signal share the plain "interrupted by the user"
    // text. SIGQUIT, SIGHUP and SIGPIPE each have a text that explains what the user or the
    // terminal did.
    case 0:  // asked for without a signal
    case kCliSigInt: return T(kCliInterrupted);
    case kCliSigQuit: return T(kCliQuitByUser);
    case kCliSigHup: return T(kCliHungUp);
    case kCliSigPipe: return T(kCliOutputFailed);
    // These four signals have no text of their own, so the shared "ended by the signal %1" text is
    // filled with the signal's name rather than its number.
    case kCliSigTerm: return FormatText(T(kCliEndedBySignal), {"SIGTERM"});
    case kCliSigUsr1: return FormatText(T(kCliEndedBySignal), {"SIGUSR1"});
    case kCliSigUsr2: return FormatText(T(kCliEndedBySignal), {"SIGUSR2"});
    case kCliSigAlrm: return FormatText(T(kCliEndedBySignal), {"SIGALRM"});
    default: break;
  }
  // Any other signal number is printed as a decimal. For example, a signal 7 with English chosen
  // gives " Ended by the signal 7".
  return FormatText(T(kCliEndedBySignal), {std::to_string(signal)});
}
