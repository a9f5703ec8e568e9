// The command line on Windows: the console's Ctrl+C, the console's streams, the COM ports and HID
// devices as Windows shows them, the record's file lock.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include <shellapi.h>

#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialPort.h"
#include "link/SerialPortWin32.h"

kw::WaitHandle CliInterruptHandle(const CliInterrupt* interrupt) {
  return interrupt && interrupt->event ? reinterpret_cast<kw::WaitHandle>(interrupt->event) : kw::kNoWaitHandle;
}

namespace {

// The handle of a standard stream and whether it is a console (not a file or a pipe).
HANDLE StreamHandle(int stream, bool& console) {
  const HANDLE h = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  console = h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
  return h;
}

}  // namespace

bool CliWrite(int stream, const std::string& utf8) {
  bool console = false;
  const HANDLE h = StreamHandle(stream, console);
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  if (console) {
    // UTF-16 whatever the console's code page: nothing is switched, nothing left switched.
    const std::wstring text = kw::WidenUtf8(utf8);
    size_t done = 0;
    while (done < text.size()) {
      DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size() - done, 8192));
      // A surrogate pair stays whole.
      if (done + piece < text.size() && piece > 1 && IS_HIGH_SURROGATE(text[done + piece - 1])) --piece;
      DWORD n = 0;
      if (!::WriteConsoleW(h, text.data() + done, piece, &n, nullptr) || n == 0) return false;
      done += n;
    }
    return true;
  }
  const char* p = utf8.data();
  size_t left = utf8.size();
  while (left > 0) {
    DWORD n = 0;
    if (!::WriteFile(h, p, static_cast<DWORD>(std::min<size_t>(left, 1 << 16)), &n, nullptr) || n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// The C runtime's _isatty answers a non-zero mask (64), not 1, for a console; the console mode
// tells it plainly.
bool CliIsTerminal(int stream) {
  bool console = false;
  StreamHandle(stream, console);
  return console;
}

size_t CliTerminalWidth(int stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE h = ::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!::GetConsoleScreenBufferInfo(h, &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

// Windows sets no LANG or LC_ALL: the user's display language decides.
unsigned CliDefaultLanguage() {
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_RUSSIAN ? kRussian : kEnglish;
}

std::vector<std::string> CliArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(kw::NarrowToUtf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

// The Windows help: its examples, names and exit codes are Windows', around the options that are
// the same on every system.
std::string CliHelpText(unsigned language) {
  static const TextPair head = {
      "Использование: kilnwise-cli [параметры] ФАЙЛ\n"
      "       kilnwise-cli --check ФАЙЛ\n"
      "Записывает прошивку в контроллер печи или пульта через его загрузчик.\n"
      "\n"
      "  -p, --port COMn          COM-порт, как его показывает диспетчер устройств (COM3, COM12)\n"
      "      --hid                ждать контроллер на USB (VID 0483, производитель KORLIN);\n"
      "                           драйвер не нужен\n"
      "  -t, --target furnace|console\n"
      "                           контроллер (по умолчанию по первой букве имени файла: f/c)\n"
      "  -l, --lang ru|en         язык сообщений (по умолчанию язык интерфейса Windows)\n"
      "      --list               показать COM-порты, известные Windows (не открывая их),\n"
      "                           и подходящие HID-устройства\n",
      "Usage: kilnwise-cli [options] FILE\n"
      "       kilnwise-cli --check FILE\n"
      "Writes firmware into the furnace or console controller through its bootloader.\n"
      "\n"
      "  -p, --port COMn          COM port, as Device Manager shows it (COM3, COM12)\n"
      "      --hid                wait for the controller on USB (vendor 0483, maker KORLIN);\n"
      "                           needs no driver\n"
      "  -t, --target furnace|console\n"
      "                           controller (default: the file name's first letter, f/c)\n"
      "  -l, --lang ru|en         language of the messages (default: the Windows display\n"
      "                           language)\n"
      "      --list               list the COM ports Windows knows (without opening them)\n"
      "                           and matching HID devices\n"};
  static const TextPair end = {
      "  -h, --help, /?           эта справка\n"
      "  -V, --version            версия\n"
      "\n"
      "Пример: kilnwise-cli --port COM3 furnace.hex\n"
      "Станция: kilnwise-cli --port COM3 --port COM4 --repeat --audit rec.jsonl furnace.hex\n"
      "\n"
      "Сообщения с отметкой времени выводятся в стандартный поток ошибок; в окне консоли\n"
      "там же показывается строка хода передачи. Ctrl+C или Ctrl+Break сразу прерывает работу.\n"
      "\n"
      "Коды завершения:\n"
      "    0  прошивка подтверждена загрузчиком (')'); --check: файл исправен\n"
      "    2  неверные параметры; файла нет, он пуст, не читается или повреждён;\n"
      "       неизвестный контроллер\n"
      "    3  порт не открывается или не настраивается (занят другой программой);\n"
      "       нет доступа к HID-устройству\n"
      "    4  ошибка загрузчика ('.' ошибка CRC или tab ошибка идентификации)\n"
      "    5  истекло время ожидания\n"
      "    6  запись не удалась (порт пропал)\n"
      "       Несколько контроллеров: 0, если прошиты все, иначе код первого по порядку\n"
      "       с ошибкой\n"
      "  129  прервано: окно консоли закрыто, выход из системы или завершение работы\n"
      "  130  прервано (Ctrl+C, Ctrl+Break)\n"
      "\n"
      "Файл, имя которого начинается с '-', укажите как .\\-файл.hex или после '--'.\n",
      "  -h, --help, /?           this text\n"
      "  -V, --version            the version\n"
      "\n"
      "Example: kilnwise-cli --port COM3 furnace.hex\n"
      "Station: kilnwise-cli --port COM3 --port COM4 --repeat --audit rec.jsonl furnace.hex\n"
      "\n"
      "Time-stamped messages go to standard error; in a console window a progress line is\n"
      "shown there too. Ctrl+C or Ctrl+Break stops the run at once.\n"
      "\n"
      "Exit codes:\n"
      "    0  programming confirmed by the bootloader (')'); --check: the file is sound\n"
      "    2  bad arguments; file missing, empty, unreadable or damaged; unknown target\n"
      "    3  port cannot be opened or configured (held by another program); no access to\n"
      "       the HID device\n"
      "    4  bootloader error ('.' CRC error or tab identification error)\n"
      "    5  a wait ran out of time\n"
      "    6  a write failed (the port went away)\n"
      "       Several controllers: 0 when every one was programmed, else the code of the\n"
      "       first one, in the order given, that failed\n"
      "  129  interrupted: the console window closed, log-off or shutdown\n"
      "  130  interrupted (Ctrl+C, Ctrl+Break)\n"
      "\n"
      "A file whose name starts with '-' is given as .\\-file.hex or after '--'.\n"};
  return TextIn(head, language) + TextIn(CliTexts[kCliHelpCommonOptions], language) + TextIn(end, language);
}

// Windows' device names know no case: "com3" is COM3.
CliRecord::~CliRecord() = default;

intptr_t CliRecord::OpenChecked(std::string& why) {
  refusedFirmware_ = false;
  // Writing (to cut back a line the disk took only in part) as well as appending; every write
  // goes to the end, found under the lock.
  const HANDLE h = ::CreateFileW(kw::WidenUtf8(path_).c_str(), FILE_APPEND_DATA | FILE_WRITE_DATA | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    why = "error " + std::to_string(::GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION record{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &record)) {
    why = "not a file";
    ::CloseHandle(h);
    return -1;
  }
  if (!firmware_.empty()) {
    const HANDLE f = ::CreateFileW(kw::WidenUtf8(firmware_).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION image{};
    const bool same = f != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(f, &image) &&
                      image.dwVolumeSerialNumber == record.dwVolumeSerialNumber &&
                      image.nFileIndexHigh == record.nFileIndexHigh && image.nFileIndexLow == record.nFileIndexLow;
    if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
    if (same) {
      refusedFirmware_ = true;
      why.clear();
      ::CloseHandle(h);
      return -1;
    }
  }
  return reinterpret_cast<intptr_t>(h);
}

bool CliRecord::Open(const std::string& path, const std::string& firmware, std::string& why) {
  path_ = path;
  firmware_ = firmware;
  const intptr_t h = OpenChecked(why);
  if (h == -1) return false;
  ::CloseHandle(reinterpret_cast<HANDLE>(h));
  return true;
}

bool CliRecord::Append(const std::string& line, std::string& why) {
  const intptr_t handle = OpenChecked(why);
  if (handle == -1) return false;
  const HANDLE h = reinterpret_cast<HANDLE>(handle);
  OVERLAPPED whole{};
  bool ok = false;
  LARGE_INTEGER end{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) ||
      !::SetFilePointerEx(h, LARGE_INTEGER{}, &end, FILE_END)) {
    why = "error " + std::to_string(::GetLastError());
  } else {
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (wrote && written == line.size()) {
      ok = ::FlushFileBuffers(h) != 0;
      if (!ok) why = "error " + std::to_string(::GetLastError());
    } else {
      why = "error " + std::to_string(wrote ? ERROR_DISK_FULL : ::GetLastError());
      // Whatever part of the line the file took is cut back.
      if (written > 0 && ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h)) ::FlushFileBuffers(h);
    }
    ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
  }
  ::CloseHandle(h);
  return ok;
}

std::string CliHostName() {
  wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  return ::GetComputerNameW(buf, &n) ? kw::NarrowToUtf8(std::wstring(buf, n)) : std::string();
}

std::string CliUserName() {
  wchar_t buf[257];
  DWORD n = 257;
  return ::GetUserNameW(buf, &n) && n > 0 ? kw::NarrowToUtf8(std::wstring(buf, n - 1)) : std::string();
}

bool CliSamePort(const std::string& a, const std::string& b) {
  auto key = [](const std::string& name) {
    std::string path = kw::SerialDevicePath(name);
    if (path.empty()) path = name;
    for (char& c : path) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return path;
  };
  return key(a) == key(b);
}

bool CliPortLooksUsable(const std::string& name, CliText& refusal) {
  // Nothing can be told of a COM port without opening it; the open says why it failed.
  if (kw::SerialDevicePath(name).empty()) {
    refusal = kCliPortMissing;
    return false;
  }
  return true;
}

// Whether another program holds a COM port cannot be told without opening it.
CliPortMark MarkListedPort(const std::string&) { return CliPortMark::Free; }

namespace {

CliInterrupt* g_interrupt = nullptr;

// Ctrl+C and Ctrl+Break end the run as SIGINT does on Linux (exit code 130); closing the console
// window, logging off or shutting down as a hang-up does (129). The run ends at once and puts the
// port back; a second Ctrl+C ends the process at once. Windows ends the process when the handler
// of a close returns, so that handler gives the run a moment to put the port back.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool close = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (g_interrupt->signal.load() != 0 && !close) return FALSE;
  RaiseCliInterrupt(*g_interrupt, close ? kCliSigHup : kCliSigInt);
  if (close) ::Sleep(4000);
  return TRUE;
}

}  // namespace

// SetupAPI lists a device that another program holds, and a handle opened with no access tells
// what it is; it is held when it then refuses to be opened for reports. The trial open is as short
// as the look that the runner's discovery takes every 50 ms.
std::vector<CliHidPresence> SystemHidPresence() {
  const std::unique_ptr<kw::HidBackend> backend = kw::MakePlatformHidBackend();
  return CliHidPresenceOf(*backend, kw::HidLook::Open);
}

// Nothing to ready: a file opened later never takes a standard stream's place (those are handles
// of their own), and a write to a closed pipe fails without a signal.
void CliReadyProcess() {}

// Ctrl+C reaches the program on a thread of the system's own.
void CliKeepSignalsFromThisThread() {}

void InstallCliInterrupt(CliInterrupt& interrupt) {
  g_interrupt = &interrupt;
  interrupt.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // CliWrite writes to the console in UTF-16 and to files as the bytes are: the console's code
  // page is left as the user has it.
}

void RaiseCliInterrupt(CliInterrupt& interrupt, int signal) {
  int none = 0;
  interrupt.signal.compare_exchange_strong(none, signal);
  if (interrupt.event) ::SetEvent(static_cast<HANDLE>(interrupt.event));
}
