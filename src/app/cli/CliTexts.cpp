/*
 * Holds every user-visible text of the command-line tool in two languages, and maps the open
 * failures reported by the file and serial layers onto those texts. The table is an array indexed
 * by CliText, so the comment above each entry names the constant whose slot it fills, and the
 * entries must stay in that constant order. The two mapping functions return only CliText values,
 * which callers then look up in the table. Each pair gives the Russian text first and the English
 * second.
 */
#include "app/cli/CliTexts.h"

#include "image/Firmware.h"
#include "link/SerialPort.h"

// Message texts such as kCliInterrupted begin with a space, while argument errors such as
// kCliUnknownOption begin in lower case without one. Both languages of a pair carry the same
// numbered markers. kCliHidNoAccess has %1, %2 and %3 in each, and kCliDashFileHint uses %1 twice,
// so a file named -x.hex appears both as the option and inside './-x.hex'. The size is fixed by
// kCliTextCount, so an entry missing at the end leaves its slot value-initialized instead of
// failing to compile. In kCliHelp both languages list the same options, defaults and exit codes
// line by line, so a change to one must be made in the other.
const TextPair CliTexts[kCliTextCount] = {
    // kCliInterrupted
    {u" Прервано пользователем", u" Interrupted by the user"},
    // kCliTimeoutIdentification
    {u" Тайм-аут: загрузчик не представился за %1 с",
     u" Time-out: the bootloader did not identify itself within %1 s"},
    // kCliTimeoutReadiness
    {u" Тайм-аут: загрузчик не сообщил о готовности за %1 с",
     u" Time-out: the bootloader did not report ready within %1 s"},
    // kCliTimeoutEntry
    {u" Тайм-аут: загрузчик не подтвердил вход за %1 с",
     u" Time-out: the bootloader did not acknowledge the entry within %1 s"},
    // kCliTimeoutCompletion
    {u" Тайм-аут: загрузчик не сообщил о завершении за %1 с после последнего байта",
     u" Time-out: the bootloader did not report completion within %1 s after the last byte"},
    // kCliTimeoutHidAppearance
    {u" Тайм-аут: контроллер не появился на USB за %1 с",
     u" Time-out: no controller appeared on USB within %1 s"},
    // kCliTimeoutHidReport
    {u" Тайм-аут: устройство не выдало ожидаемый отчёт за %1 с",
     u" Time-out: the device did not deliver the report asked for within %1 s"},
    // kCliFileUnreadable
    {u" Не возможно прочитать файл: %1", u" File unreadable: %1"},
    // kCliFileEmpty
    {u" Файл '%1' пуст: прошивать нечего", u" File '%1' is empty: nothing to program"},
    // kCliPortMissing
    {u" Порт %1 не существует", u" Port %1 does not exist"},
    // kCliPortNotSerial
    {u" %1 не является последовательным портом", u" %1 is not a serial port"},
    // kCliPortNoAccess
    {u" Нет доступа к порту %1: добавьте пользователя в группу dialout "
     u"(sudo usermod -aG dialout $USER) и войдите в систему заново",
     u" No access to port %1: add the user to the group dialout "
     u"(sudo usermod -aG dialout $USER) and log in again"},
    // kCliPortBusy
    {u" Порт %1 занят другой программой", u" Port %1 is busy: another program holds it"},
    // kCliPortNotConfigured
    {u" Порт %1 не удаётся настроить", u" Port %1 cannot be configured"},
    // kCliPortGone
    {u" Порт %1 пропал", u" Port %1 has gone away"},
    // kCliHidNoAccess
    {u" Нет доступа к HID-устройству %1 ('%2' s/n:%3): установите правило "
     u"packaging/udev/70-kilnwise.rules в /etc/udev/rules.d/, выполните "
     u"'sudo udevadm control --reload && sudo udevadm trigger' и переподключите контроллер",
     u" No access to HID device %1 ('%2' s/n:%3): install packaging/udev/70-kilnwise.rules "
     u"into /etc/udev/rules.d/, run 'sudo udevadm control --reload && sudo udevadm trigger' "
     u"and plug the controller in again"},
    // kCliHidWaiting
    {u" Ожидание контроллера на USB...", u" Waiting for the controller on USB..."},
    // kCliResetSent
    {u" Команда сброса отправлена", u" Reset command sent"},
    // kCliResetNotSent
    {u" Команда сброса не отправлена", u" Reset command not sent"},
    // kCliUnknownOption
    {u"неизвестный параметр '%1'", u"unknown option '%1'"},
    // kCliUnknownTarget
    {u"неизвестный контроллер '%1' (furnace или console)",
     u"unknown target '%1' (furnace or console)"},
    // kCliNoTarget
    {u"контроллер не определён по имени файла '%1': укажите --target furnace|console",
     u"the file name '%1' does not tell the target: give --target furnace|console"},
    // kCliUnknownLanguage
    {u"неизвестный язык '%1' (ru или en)", u"unknown language '%1' (ru or en)"},
    // kCliNoLink
    {u"укажите порт (--port ИМЯ) или USB (--hid)", u"give a port (--port NAME) or USB (--hid)"},
    // kCliTwoLinks
    {u"--port и --hid исключают друг друга", u"--port and --hid exclude each other"},
    // kCliNoFile
    {u"не указан файл прошивки", u"no firmware file given"},
    // kCliTooManyFiles
    {u"указано больше одного файла прошивки", u"more than one firmware file given"},
    // kCliResetWithFile
    {u"--reset не принимает файл прошивки", u"--reset takes no firmware file"},
    // kCliBadTimeLimit
    {u"недопустимый предел времени %1 '%2' (секунды, больше 0)",
     u"bad time limit %1 '%2' (seconds, above 0)"},
    // kCliTryHelp
    {u"Подробности: 'kilnwise-cli --help'.", u"Try 'kilnwise-cli --help'."},
    // kCliListSerial
    {u"Последовательные порты:", u"Serial ports:"},
    // kCliListHid
    {u"HID-устройства (VID 0483, KORLIN):", u"HID devices (vendor 0483, KORLIN):"},
    // kCliListNone
    {u"  (нет)", u"  (none)"},
    // kCliListBusy
    {u"(занято)", u"(busy)"},
    // kCliListNoAccess
    {u"(нет доступа: см. packaging/udev/70-kilnwise.rules)",
     u"(no access: see packaging/udev/70-kilnwise.rules)"},
    // kCliProgressBytes
    {u"байт", u"bytes"},
    // kCliProgressRate
    {u"Б/с", u"B/s"},
    // kCliProgressLeft
    {u"осталось %1 с", u"%1 s left"},
    // kCliFileMissing
    {u" Файл %1 не существует", u" File %1 does not exist"},
    // kCliFileNotRegular
    {u" %1 не является обычным файлом", u" %1 is not a regular file"},
    // kCliFileTooLarge
    {u" Файл %1 слишком велик (4 ГБ и больше)", u" File %1 is too large (4 GB or more)"},
    // kCliFileNoAccess
    {u" Нет прав на чтение файла %1", u" No permission to read file %1"},
    // kCliDashFileHint
    {u"неизвестный параметр '%1'; файл с таким именем укажите как './%1' или после '--'",
     u"unknown option '%1'; for a file of that name write './%1' or put '--' before it"},
    // kCliPortInUse
    {u" %1 — терминал, который уже используется, а не порт контроллера",
     u" %1 is a terminal in use, not a controller port"},
    // kCliPortCannotOpen
    {u" Порт %1 не открывается", u" Port %1 cannot be opened"},
    // kCliListInUse
    {u"(терминал используется)", u"(a terminal in use)"},
    // kCliHelp
    {u"Использование: kilnwise-cli [параметры] ФАЙЛ\n"
     u"Записывает прошивку в контроллер печи или пульта через его загрузчик.\n"
     u"\n"
     u"  -p, --port ИМЯ|ПУТЬ      последовательный порт (ttyUSB0, /dev/serial/by-id/...)\n"
     u"      --hid                ждать контроллер на USB (VID 0483, производитель KORLIN)\n"
     u"  -t, --target furnace|console\n"
     u"                           контроллер (по умолчанию по первой букве имени файла: f/c)\n"
     u"  -l, --lang ru|en         язык сообщений (по умолчанию по локали: ru, если\n"
     u"                           LC_ALL, LC_MESSAGES или LANG начинается с ru, иначе en)\n"
     u"      --list               показать порты (не открывая их) и подходящие HID-устройства\n"
     u"      --reset              отправить команду сброса и выйти\n"
     u"      --timeout-id С       ждать представления загрузчика (10 с)\n"
     u"      --timeout-ready С    ждать готовности ':' загрузчиков v1.0-v2.2 (10 с)\n"
     u"      --timeout-entry С    ждать подтверждения входа '/' загрузчиков v3.0/v4.0 (10 с)\n"
     u"      --timeout-done С     ждать завершения ')' после последнего байта (30 с)\n"
     u"      --timeout-hid С      ждать появления контроллера на USB (30 с)\n"
     u"  -h, --help               эта справка\n"
     u"  -V, --version            версия\n"
     u"\n"
     u"Сообщения с отметкой времени выводятся в стандартный поток ошибок; на терминале\n"
     u"там же показывается строка хода передачи. Ctrl+C останавливает передачу между блоками.\n"
     u"\n"
     u"Коды завершения:\n"
     u"    0  прошивка подтверждена загрузчиком (')')\n"
     u"    2  неверные параметры; файла нет, он пуст или не читается; неизвестный контроллер\n"
     u"    3  порт не открывается или не настраивается; нет доступа к HID-устройству\n"
     u"    4  ошибка загрузчика ('.' ошибка CRC или tab ошибка идентификации)\n"
     u"    5  истекло время ожидания\n"
     u"    6  запись не удалась (порт пропал)\n"
     u"  129  прервано: терминал закрыт (SIGHUP)\n"
     u"  130  прервано (Ctrl+C, SIGINT)\n"
     u"  143  прервано (SIGTERM)\n"
     u"\n"
     u"Файл, имя которого начинается с '-', укажите как ./-файл.hex или после '--'.\n",
     u"Usage: kilnwise-cli [options] FILE\n"
     u"Writes firmware into the furnace or console controller through its bootloader.\n"
     u"\n"
     u"  -p, --port NAME|PATH     serial port (ttyUSB0, /dev/serial/by-id/...)\n"
     u"      --hid                wait for the controller on USB (vendor 0483, maker KORLIN)\n"
     u"  -t, --target furnace|console\n"
     u"                           controller (default: the file name's first letter, f/c)\n"
     u"  -l, --lang ru|en         language of the messages (default from the locale: ru when\n"
     u"                           LC_ALL, LC_MESSAGES or LANG starts with ru, else en)\n"
     u"      --list               list the serial ports (without opening them) and matching\n"
     u"                           HID devices\n"
     u"      --reset              send the reset command and exit\n"
     u"      --timeout-id S       wait for the bootloader's identification (10 s)\n"
     u"      --timeout-ready S    wait for ready ':' of v1.0-v2.2 bootloaders (10 s)\n"
     u"      --timeout-entry S    wait for the entry acknowledgement '/' of v3.0/v4.0 (10 s)\n"
     u"      --timeout-done S     wait for completion ')' after the last byte (30 s)\n"
     u"      --timeout-hid S      wait for the controller to appear on USB (30 s)\n"
     u"  -h, --help               this text\n"
     u"  -V, --version            the version\n"
     u"\n"
     u"Time-stamped messages go to standard error; on a terminal a progress line is shown\n"
     u"there too. Ctrl+C stops the transfer between blocks.\n"
     u"\n"
     u"Exit codes:\n"
     u"    0  programming confirmed by the bootloader (')')\n"
     u"    2  bad arguments; file missing, empty or unreadable; unknown target\n"
     u"    3  port cannot be opened or configured; no access to the HID device\n"
     u"    4  bootloader error ('.' CRC error or tab identification error)\n"
     u"    5  a wait ran out of time\n"
     u"    6  a write failed (the port went away)\n"
     u"  129  interrupted: the terminal closed (SIGHUP)\n"
     u"  130  interrupted (Ctrl+C, SIGINT)\n"
     u"  143  interrupted (SIGTERM)\n"
     u"\n"
     u"A file whose name starts with '-' is given as ./-file.hex or after '--'.\n"},
};

// Picks the message for a firmware file that could not be opened. Missing, NotRegular, TooLarge
// and NoAccess each have their own text carrying a %1. None and Unreadable share the generic
// kCliFileUnreadable. The return after the switch also covers any value outside the listed
// enumerators, so the result is always a valid index into CliTexts. The switch has no default
// label, so an enumerator added to FileOpenFailure but left out here draws a -Wswitch warning
// while still falling back to the generic text.
CliText CliFileFailureText(FileOpenFailure failure) {
  switch (failure) {
    case FileOpenFailure::Missing: return kCliFileMissing;
    case FileOpenFailure::NotRegular: return kCliFileNotRegular;
    case FileOpenFailure::TooLarge: return kCliFileTooLarge;
    case FileOpenFailure::NoAccess: return kCliFileNoAccess;
    // None has no text of its own: a call with it still gets the generic message rather than
    // nothing.
    case FileOpenFailure::None:
    case FileOpenFailure::Unreadable: break;
  }
  return kCliFileUnreadable;
}

// Picks the message for a serial port that the link layer refused to open. For example,
// OpenRefusal::Busy gives kCliPortBusy, shown in English as ' Port %1 is busy: another program
// holds it'. None and Failed fall through to kCliPortCannotOpen, as does any value not listed, so
// a refusal without a more exact reason still produces a message that names the port.
CliText CliPortRefusalText(kw::OpenRefusal refusal) {
  switch (refusal) {
    case kw::OpenRefusal::Missing: return kCliPortMissing;
    case kw::OpenRefusal::NotSerial: return kCliPortNotSerial;
    // TerminalInUse gets its own text, separate from Busy, stating that the path is a terminal
    // already in use rather than a controller port. The --list output has the matching mark
    // kCliListInUse.
    case kw::OpenRefusal::TerminalInUse: return kCliPortInUse;
    case kw::OpenRefusal::NoAccess: return kCliPortNoAccess;
    case kw::OpenRefusal::Busy: return kCliPortBusy;
    case kw::OpenRefusal::None:
    case kw::OpenRefusal::Failed: break;
  }
  // kCliPortNotConfigured and kCliPortGone are never returned here: this mapping covers only
  // refusals at open time.
  return kCliPortCannotOpen;
}
