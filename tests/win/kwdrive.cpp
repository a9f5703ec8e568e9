// Drives kilnwise.exe as a person would, from another process: finds the window and its controls
// by their IDs, clicks, types, chooses, answers message boxes and reads back what they show. It
// runs a script (UTF-8, one step a line, '#' starts a comment); the first failing step ends it
// with exit code 1 and says why.
//   kwdrive.exe SCRIPT
// Steps (TEXT is the rest of the line; times in seconds):
//   window T                 wait up to T for the window (the one whose seam number is this
//                            driver's KILNWISE_TEST_SEAM)
//   file PATH                the next load takes PATH (the window's test seam) instead of the dialog
//   click ID                 a click on the button ID
//   menu ID                  the menu command ID, as the menu sends it
//   type-port TEXT           types TEXT into the port box and presses Enter
//   choose-port TEXT         opens the port list (which probes the ports) and chooses TEXT from it
//   list-has TEXT            the port list holds TEXT
//   wait-log T TEXT          wait up to T for a log line containing TEXT
//   no-log TEXT              no log line contains TEXT
//   log-match REGEX          the log's first line matches REGEX (ECMAScript) as a whole
//   no-overlap               no two controls overlap on the screen, but for those the layout lays
//                            over each other (the target buttons over their frame, and the two
//                            target buttons, which share a pixel row)
//   log-lines N              the log holds N lines
//   text ID TEXT             control ID shows exactly TEXT
//   wait-text T ID TEXT      wait up to T for control ID to show exactly TEXT
//   enabled ID 0|1           control ID is (not) enabled, within 30 s
//   checked ID 0|1           radio button ID is (not) checked
//   caption TEXT             the window's caption
//   hover ID                 the mouse over control ID (the status line shows its hint)
//   status TEXT              the status line (read with SB_GETTEXTW through a buffer in the window's process)
//   state KEY TEXT           what the window reports of itself (its menus, hints, tool tips, gauge),
//                            within 3 s
//   box T CAPTION            wait up to T for a message box of the window with this caption
//   box-text TEXT            the open box's text
//   answer BUTTON            presses ok, cancel, yes or no in the open box
//   moving T                 the counter goes on rising for T seconds (a transfer runs)
//   counter-above T N        wait up to T for the counter to pass N
//   open-menu                opens the first menu of the menu bar (the menu loop runs)
//   menu-open 0|1            whether a menu is open
//   close-menu               closes it
//   start-move, end-move     moves the window with the keyboard (its modal loop), and ends that
//   key KEY...               presses keys as a person does: xdotool sends them through the X server
//                            to the window that has the focus (xdotool's names: Escape, Tab,
//                            shift+Tab, ctrl+x, Return, space, Down)
//   type TEXT                types TEXT the same way
//   press ID                 a click of the mouse's left button in the middle of control ID, sent
//                            the same way (on the port box: in its text field)
//   focus ID|none            the control ID has the keyboard focus (the port box also through its
//                            text field), within 3 s
//   still T                  the window is still there after T seconds
//   box-gone T               the open box is gone within T
//   raise TEXT               an exception with TEXT is raised in one of the window's handlers
//   widen N                  makes the window N steps wider with the keyboard, as its system
//                            menu's Size does (Wine's own sizing loop, 8 pixels a step), keys
//                            through the X server
//   shot NAME                keeps the window's client area as the screen shows it
//   repaint                  has the window paint itself whole, as one just opened at its size
//   same-shot NAME NAME      the two kept pictures are alike, pixel for pixel
//   colours ID N             control ID shows at least N colours on the screen (a picture drawn
//                            at its size has its edges blended; one scaled up from fewer pixels
//                            shows only its few colours)
//   close                    asks the window to close
//   gone T                   wait up to T for the window to be gone
//   sleep T
//   responsive T             for T seconds, how long the window's loop takes to answer a message
//   stopwatch TEXT           prints the time since the previous stopwatch, named TEXT
//   figures                  prints how the window's loop kept up with the runner
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "win/ControlIds.h"
#include "win/Utf16.h"

namespace {

using kwwin::Utf8;
using kwwin::Wide;

struct Failed {
  std::string why;
};

[[noreturn]] void Fail(const std::string& why) { throw Failed{why}; }

using Clock = std::chrono::steady_clock;

// Waits up to seconds for test() to hold, looking every 20 ms.
template <typename Test>
bool Within(double seconds, Test test) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (test()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// (A message that reads the window is built after the wait: the caller waits first.)
void Expect(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

class Driver {
 public:
  void Step(const std::string& verb, std::istringstream& args, const std::string& rest);
  // The window's log, for a failure's report.
  void PrintLog() {
    if (!window_ || !IsWindow(window_)) return;
    std::printf("--- the window's log:\n");
    for (const auto& l : LogLines()) std::printf("%s\n", Utf8(l).c_str());
  }

 private:
  HWND Window() {
    if (!window_ || !IsWindow(window_)) Fail("no window");
    return window_;
  }
  HWND Item(int id) {
    HWND h = GetDlgItem(Window(), id);
    if (!h) Fail("no control " + std::to_string(id));
    return h;
  }
  std::wstring Text(HWND h) {
    // WM_GETTEXT is carried across processes by the system.
    const LRESULT n = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
    std::wstring t(static_cast<size_t>(n) + 1, L'\0');
    SendMessageW(h, WM_GETTEXT, static_cast<WPARAM>(n + 1), reinterpret_cast<LPARAM>(t.data()));
    t.resize(wcslen(t.c_str()));
    return t;
  }
  std::vector<std::wstring> LogLines() {
    std::vector<std::wstring> lines;
    std::wstringstream in(Text(Item(kwwin::kMessages)));
    std::wstring line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  bool LogHas(const std::wstring& text) {
    for (const auto& l : LogLines()) {
      if (l.find(text) != std::wstring::npos) return true;
    }
    return false;
  }
  HWND Box() {
    if (!box_ || !IsWindow(box_)) Fail("no message box open");
    return box_;
  }
  HWND FindBox(const std::wstring& caption) {
    struct Search {
      HWND owner;
      std::wstring caption;
      HWND found = nullptr;
    } s{Window(), caption};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          auto* s = reinterpret_cast<Search*>(lp);
          wchar_t cls[64] = {};
          GetClassNameW(h, cls, 64);
          if (std::wstring(cls) != L"#32770" || GetWindow(h, GW_OWNER) != s->owner || !IsWindowVisible(h)) return TRUE;
          wchar_t text[256] = {};
          GetWindowTextW(h, text, 256);
          if (s->caption != text) return TRUE;
          s->found = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
  }
  std::string State(const std::string& key) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    const std::wstring path = std::wstring(dir) + L"kwdrive-state-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(path.c_str());
    COPYDATASTRUCT cd{kwwin::kSeamDumpState, static_cast<DWORD>(path.size() * sizeof(wchar_t)),
                      const_cast<wchar_t*>(path.c_str())};
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd), SMTO_NORMAL, 10000, &result) ||
        !result) {
      Fail("the window's test seam did not answer (started without KILNWISE_TEST_SEAM=1?)");
    }
    std::ifstream in(path.c_str());
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + "=", 0) == 0) {
        in.close();
        DeleteFileW(path.c_str());
        return line.substr(key.size() + 1);
      }
    }
    in.close();
    DeleteFileW(path.c_str());
    Fail("the window reports no " + key);
  }
  // The status line's text: SB_GETTEXTW carries a pointer, so the buffer lies in the window's
  // process.
  std::wstring Status() {
    HWND bar = Item(kwwin::kStatusLine);
    DWORD pid = 0;
    GetWindowThreadProcessId(bar, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) Fail("cannot open the window's process");
    const size_t bytes = 1024 * sizeof(wchar_t);
    void* remote = VirtualAllocEx(process, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    std::wstring text;
    if (remote) {
      const LRESULT r = SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(remote));
      const size_t length = std::min<size_t>(LOWORD(r), 1023);
      std::vector<wchar_t> local(length + 1, L'\0');
      SIZE_T read = 0;
      ReadProcessMemory(process, remote, local.data(), length * sizeof(wchar_t), &read);
      text.assign(local.data(), length);
      VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    if (!remote) Fail("no buffer in the window's process");
    return text;
  }
  bool MenuOpen() {
    // A dropped menu is a window of the menu class, owned by the window's thread.
    struct Search {
      DWORD thread;
      bool found = false;
    } s{GetWindowThreadProcessId(Window(), nullptr)};
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          auto* s = reinterpret_cast<Search*>(lp);
          wchar_t cls[16] = {};
          GetClassNameW(h, cls, 16);
          if (std::wstring(cls) == L"#32768" && IsWindowVisible(h) && GetWindowThreadProcessId(h, nullptr) == s->thread) {
            s->found = true;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
  }
  long Counter() { return std::wcstol(Text(Item(kwwin::kStaticText1)).c_str(), nullptr, 10); }

  // Runs a command of the Linux side (under Wine a program that is no Windows program is
  // started as it is) and waits up to 10 s for it to end, which it marks with a file.
  void RunUnix(const std::string& command) {
    static int count = 0;
    const std::string marker = "/tmp/kwdrive-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    std::wstring winMarker = Wide("Z:" + marker);
    for (auto& c : winMarker) if (c == L'/') c = L'\\';
    DeleteFileW(winMarker.c_str());
    std::wstring line = L"Z:\\bin\\sh -c \"" + Wide(command + " >/tmp/kwdrive-unix.log 2>&1; echo $? >" + marker) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Expect(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0,
           "cannot start: " + command);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    Expect(Within(10, [&] { return GetFileAttributesW(winMarker.c_str()) != INVALID_FILE_ATTRIBUTES; }),
           "did not end within 10 s: " + command);
    std::string rc;
    Expect(Within(2, [&] {
             std::ifstream in(winMarker.c_str());
             return static_cast<bool>(std::getline(in, rc));
           }),
           "no exit code from: " + command);
    DeleteFileW(winMarker.c_str());
    Expect(rc == "0", "'" + command + "' ended with " + rc + " (see /tmp/kwdrive-unix.log)");
  }
  // The X window that takes the keys: the active window of ours (the window, or a box it opened).
  std::string KeyTarget() {
    HWND active = GetForegroundWindow();
    DWORD pid = 0, ours = 0;
    GetWindowThreadProcessId(active, &pid);
    GetWindowThreadProcessId(Window(), &ours);
    if (!active || pid != ours) active = box_ && IsWindow(box_) ? box_ : Window();
    const auto x = reinterpret_cast<uintptr_t>(GetPropW(active, L"__wine_x11_whole_window"));
    Expect(x != 0, "the window has no X window");
    return std::to_string(x);
  }
  HWND Focused() {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(Window(), nullptr), &info)) return nullptr;
    return info.hwndFocus;
  }

  struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
  };
  // What the screen shows of a window's client area.
  Shot Capture(HWND window) {
    RECT r;
    GetClientRect(window, &r);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    Shot shot{r.right, r.bottom, std::vector<uint32_t>(static_cast<size_t>(r.right) * r.bottom)};
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = shot.width;
    bi.bmiHeader.biHeight = -shot.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    std::copy_n(static_cast<const uint32_t*>(bits), shot.pixels.size(), shot.pixels.begin());
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return shot;
  }

  std::map<std::string, Shot> shots_;
  HWND window_ = nullptr;
  HWND box_ = nullptr;
  Clock::time_point lap_ = Clock::now();
};

void Driver::Step(const std::string& verb, std::istringstream& args, const std::string& rest) {
  auto number = [&] {
    double v = 0;
    if (!(args >> v)) Fail("a number is missing");
    return v;
  };
  auto tail = [&] {
    std::string t;
    std::getline(args, t);
    const size_t start = t.find_first_not_of(' ');
    return Wide(start == std::string::npos ? std::string() : t.substr(start));
  };
  (void)rest;
  // A control or a menu command by its name in the window (Button1, Programm1, ...) or number.
  auto id_of = [](const std::string& name) {
    for (const kwwin::Named& n : kwwin::kNames) {
      if (name == n.name) return n.id;
    }
    return std::atoi(name.c_str());
  };
  auto id = [&] {
    std::string name;
    if (!(args >> name)) Fail("a control is missing");
    return id_of(name);
  };
  if (verb == "window") {
    const double t = number();
    // Ours among the windows of other tests: the one carrying our seam number.
    wchar_t token[16] = {};
    GetEnvironmentVariableW(kwwin::kSeamVariable, token, 16);
    const uintptr_t want = wcstoul(token, nullptr, 10);
    Expect(want != 0, "KILNWISE_TEST_SEAM is not set");
    Expect(Within(t, [&] {
             window_ = nullptr;
             for (HWND h = FindWindowW(kwwin::kWindowClass, nullptr); h; h = FindWindowExW(nullptr, h, kwwin::kWindowClass, nullptr)) {
               if (reinterpret_cast<uintptr_t>(GetPropW(h, kwwin::kSeamProperty)) == want && IsWindowVisible(h)) window_ = h;
             }
             return window_ != nullptr;
           }),
           "the window did not appear");
  } else if (verb == "file") {
    const std::wstring path = tail();
    COPYDATASTRUCT cd{kwwin::kSeamNextFile, static_cast<DWORD>(path.size() * sizeof(wchar_t)), const_cast<wchar_t*>(path.c_str())};
    Expect(SendMessageW(Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)) != 0, "the test seam refused the file");
  } else if (verb == "click") {
    const int control = id();
    // Posted: a handler may open a modal box, and this driver answers it.
    PostMessageW(Item(control), BM_CLICK, 0, 0);
  } else if (verb == "menu") {
    PostMessageW(Window(), WM_COMMAND, MAKEWPARAM(id(), 0), 0);
  } else if (verb == "type-port") {
    const std::wstring text = tail();
    HWND combo = Item(kwwin::kComboBox1);
    // The box's text field is its child of the class Edit.
    HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
    Expect(edit != nullptr, "the port box has no text field");
    // Posted as the characters are, so that it comes after every step posted before.
    PostMessageW(edit, EM_SETSEL, 0, -1);
    for (wchar_t c : text) PostMessageW(edit, WM_CHAR, c, 1);
    PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(edit, WM_CHAR, L'\r', 1);
    PostMessageW(edit, WM_KEYUP, VK_RETURN, 0xC0000001);
  } else if (verb == "choose-port" || verb == "list-has") {
    const std::wstring name = tail();
    HWND combo = Item(kwwin::kComboBox1);
    if (verb == "choose-port") SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);  // probes the ports
    const LRESULT i = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()));
    if (verb == "list-has") {
      Expect(i != CB_ERR, "the port list lacks " + Utf8(name));
      return;
    }
    if (i == CB_ERR) {
      SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
      Fail("the port list lacks " + Utf8(name));
    }
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    PostMessageW(Window(), WM_COMMAND, MAKEWPARAM(kwwin::kComboBox1, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
    PostMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
  } else if (verb == "wait-log") {
    const double t = number();
    const std::wstring text = tail();
    Expect(Within(t, [&] { return LogHas(text); }), "no log line with '" + Utf8(text) + "'");
  } else if (verb == "no-log") {
    const std::wstring text = tail();
    Expect(!LogHas(text), "a log line with '" + Utf8(text) + "'");
  } else if (verb == "log-match") {
    const std::wstring pattern = tail();
    const std::vector<std::wstring> lines = LogLines();
    Expect(!lines.empty(), "the log is empty");
    Expect(std::regex_match(lines[0], std::wregex(pattern)),
           "the log's first line '" + Utf8(lines[0]) + "' does not match " + Utf8(pattern));
  } else if (verb == "no-overlap") {
    struct Placed {
      const char* name;
      RECT r;
    };
    std::vector<Placed> placed;
    for (const kwwin::Named& n : kwwin::kNames) {
      HWND h = GetDlgItem(Window(), n.id);
      if (!h || !IsWindowVisible(h)) continue;
      RECT r;
      GetWindowRect(h, &r);
      placed.push_back({n.name, r});
    }
    auto laidOver = [](const std::string& a, const std::string& b) {
      auto pair = [&](const char* x, const char* y) { return (a == x && b == y) || (a == y && b == x); };
      return pair("RadioGroup1", "RadioButton1") || pair("RadioGroup1", "RadioButton2") ||
             pair("RadioButton1", "RadioButton2");
    };
    auto text = [](const RECT& r) {
      return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
             std::to_string(r.bottom);
    };
    std::string found;
    for (size_t i = 0; i < placed.size(); ++i) {
      for (size_t j = i + 1; j < placed.size(); ++j) {
        RECT both;
        if (IntersectRect(&both, &placed[i].r, &placed[j].r) && !laidOver(placed[i].name, placed[j].name)) {
          found += std::string(" ") + placed[i].name + " " + text(placed[i].r) + " and " + placed[j].name + " " +
                   text(placed[j].r) + ";";
        }
      }
    }
    Expect(found.empty(), "controls overlap:" + found);
  } else if (verb == "log-lines") {
    const size_t n = static_cast<size_t>(number());
    Expect(LogLines().size() == n, "the log holds " + std::to_string(LogLines().size()) + " lines, not " + std::to_string(n));
  } else if (verb == "text" || verb == "wait-text") {
    const double t = verb == "wait-text" ? number() : 0;
    const int control = id();
    const std::wstring text = tail();
    const bool ok = Within(t, [&] { return Text(Item(control)) == text; });
    Expect(ok, "control " + std::to_string(control) + " shows '" + Utf8(Text(Item(control))) + "', not '" + Utf8(text) + "'");
  } else if (verb == "enabled") {
    const int control = id();
    const bool on = number() != 0;
    Expect(Within(30, [&] { return (IsWindowEnabled(Item(control)) != 0) == on; }),
           "control " + std::to_string(control) + (on ? " is disabled" : " is enabled"));
  } else if (verb == "checked") {
    const int control = id();
    const bool on = number() != 0;
    Expect((SendMessageW(Item(control), BM_GETCHECK, 0, 0) == BST_CHECKED) == on,
           "radio button " + std::to_string(control) + (on ? " is unchecked" : " is checked"));
  } else if (verb == "caption") {
    const std::wstring text = tail();
    Expect(Text(Window()) == text, "the caption is '" + Utf8(Text(Window())) + "'");
  } else if (verb == "hover") {
    PostMessageW(Item(id()), WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  } else if (verb == "status") {
    const std::wstring text = tail();
    const bool ok = Within(2, [&] { return Status() == text; });
    Expect(ok, "the status line shows '" + Utf8(Status()) + "'");
  } else if (verb == "state") {
    std::string key;
    args >> key;
    const std::string want = Utf8(tail());
    std::string got;
    const bool ok = Within(3, [&] { return (got = State(key)) == want; });
    Expect(ok, key + " is '" + got + "', not '" + want + "'");
  } else if (verb == "box") {
    const double t = number();
    const std::wstring caption = tail();
    Expect(Within(t, [&] { return (box_ = FindBox(caption)) != nullptr; }), "no message box '" + Utf8(caption) + "'");
  } else if (verb == "box-text") {
    // The message of a message box is its static control 0xFFFF; a task dialog's is its first
    // static control with a text.
    const std::wstring want = tail();
    std::wstring got;
    if (HWND message = GetDlgItem(Box(), 0xFFFF)) {
      got = Text(message);
    } else {
      for (HWND c = FindWindowExW(Box(), nullptr, L"Static", nullptr); c && got.empty();
           c = FindWindowExW(Box(), c, L"Static", nullptr)) {
        got = Text(c);
      }
    }
    for (size_t p; (p = got.find(L"\r\n")) != std::wstring::npos;) got.replace(p, 2, L"\n");
    std::wstring expected = want;
    for (size_t p; (p = expected.find(L"\\n")) != std::wstring::npos;) expected.replace(p, 2, L"\n");
    for (size_t p; (p = expected.find(L"\\t")) != std::wstring::npos;) expected.replace(p, 2, L"\t");
    Expect(got == expected, "the box says '" + Utf8(got) + "'");
  } else if (verb == "answer") {
    std::string b;
    args >> b;
    const int id = b == "ok" ? IDOK : b == "cancel" ? IDCANCEL : b == "yes" ? IDYES : b == "no" ? IDNO : 0;
    HWND button = GetDlgItem(Box(), id);
    Expect(button != nullptr, "the box has no button " + b);
    PostMessageW(button, BM_CLICK, 0, 0);
    HWND box = box_;
    Expect(Within(5, [&] { return !IsWindow(box) || !IsWindowVisible(box); }), "the box stays open");
    box_ = nullptr;
  } else if (verb == "moving") {
    const double t = number();
    const long first = Counter();
    std::this_thread::sleep_for(std::chrono::duration<double>(t));
    const long later = Counter();
    std::printf("kwdrive: the counter went from %ld to %ld in %.1f s\n", first, later, t);
    Expect(later > first, "the counter stood still at " + std::to_string(first));
  } else if (verb == "counter-above") {
    const double t = number();
    const long n = static_cast<long>(number());
    const bool ok = Within(t, [&] { return Counter() > n; });
    Expect(ok, "the counter stays at " + std::to_string(Counter()));
  } else if (verb == "open-menu") {
    PostMessageW(Window(), WM_SYSCOMMAND, SC_KEYMENU, 0);
    PostMessageW(Window(), WM_KEYDOWN, VK_DOWN, 1);
    Expect(Within(5, [&] { return MenuOpen(); }), "no menu opened");
  } else if (verb == "menu-open") {
    const bool on = number() != 0;
    Expect(MenuOpen() == on, on ? "no menu is open" : "a menu is open");
  } else if (verb == "close-menu") {
    PostMessageW(Window(), WM_CANCELMODE, 0, 0);
    PostMessageW(Window(), WM_KEYDOWN, VK_ESCAPE, 1);
    PostMessageW(Window(), WM_KEYDOWN, VK_ESCAPE, 1);
    Expect(Within(5, [&] { return !MenuOpen(); }), "the menu stays open");
  } else if (verb == "start-move") {
    // Moving the window with the keyboard, as its system menu's Move does: its own modal loop.
    PostMessageW(Window(), WM_SYSCOMMAND, SC_MOVE, 0);
  } else if (verb == "end-move") {
    PostMessageW(Window(), WM_KEYDOWN, VK_RETURN, 1);
  } else if (verb == "key" || verb == "type") {
    std::string keys;
    std::getline(args, keys);
    const std::string target = KeyTarget();
    if (verb == "key") {
      RunUnix("xdotool windowfocus --sync " + target + " key --clearmodifiers --delay 60" + keys);
    } else {
      RunUnix("xdotool windowfocus --sync " + target + " type --clearmodifiers --delay 60 '" + keys.substr(1) + "'");
    }
  } else if (verb == "press") {
    const int control = id();
    HWND h = Item(control);
    if (control == kwwin::kComboBox1) h = FindWindowExW(h, nullptr, L"Edit", nullptr);
    Expect(h != nullptr, "the port box has no text field");
    RECT r;
    GetWindowRect(h, &r);
    // The X server's screen is the one Wine shows (no virtual desktop).
    RunUnix("xdotool mousemove " + std::to_string((r.left + r.right) / 2) + " " +
            std::to_string((r.top + r.bottom) / 2) + " click 1");
  } else if (verb == "focus") {
    std::string name;
    args >> name;
    const int control = name == "none" ? 0 : id_of(name);
    auto holder = [&]() -> int {
      HWND f = Focused();
      if (!f) return 0;
      while (f && GetParent(f) && GetParent(f) != Window()) f = GetParent(f);
      return f && GetParent(f) == Window() ? GetDlgCtrlID(f) : -1;
    };
    int got = 0;
    const bool ok = Within(3, [&] { return (got = holder()) == control; });
    if (!ok) {
      // Which window is active, for the report.
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      GetGUIThreadInfo(GetWindowThreadProcessId(Window(), nullptr), &info);
      wchar_t cls[64] = {}, text[64] = {};
      GetClassNameW(GetForegroundWindow(), cls, 64);
      GetWindowTextW(GetForegroundWindow(), text, 64);
      Fail("the focus is on " + std::string(got == 0 ? "nothing" : got == -1 ? "another window" : kwwin::NameOf(got)) +
           ", not " + name + " (the active window is " + (info.hwndActive == Window() ? "the window" : "another") +
           ", the foreground one of the class " + Utf8(cls) + " '" + Utf8(text) + "')");
    }
  } else if (verb == "still") {
    const double t = number();
    std::this_thread::sleep_for(std::chrono::duration<double>(t));
    Expect(IsWindow(window_) && IsWindowVisible(window_), "the window is gone");
  } else if (verb == "box-gone") {
    const double t = number();
    HWND box = box_;  // (it may be gone already)
    Expect(box != nullptr, "no box was found before");
    Expect(Within(t, [&] { return !IsWindow(box) || !IsWindowVisible(box); }), "the box stays open");
    box_ = nullptr;
  } else if (verb == "raise") {
    const std::wstring text = tail();
    COPYDATASTRUCT cd{kwwin::kSeamRaise, static_cast<DWORD>(text.size() * sizeof(wchar_t)), const_cast<wchar_t*>(text.c_str())};
    Expect(SendMessageW(Window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd)) != 0, "the test seam refused to raise");
  } else if (verb == "widen") {
    const int steps = static_cast<int>(number());
    const int before = std::atoi(State("client").c_str());
    // The loop waits for the first arrow key, which picks the edge, before it says so. On a busy
    // machine the loop may start after the first keys have gone: the window is then a step or
    // two narrower than asked, but wider all the same, which is what the pictures need.
    PostMessageW(Window(), WM_SYSCOMMAND, SC_SIZE, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string keys;
    for (int i = 0; i <= steps; ++i) keys += " Right";  // the first picks the right edge
    RunUnix("xdotool windowfocus --sync " + KeyTarget() + " key --delay 60" + keys + " Return");
    Expect(Within(5, [&] { return State("inSizeMove") == "0"; }), "the sizing loop did not end");
    const std::string after = State("client");
    std::printf("kwdrive: widened from %d to %s\n", before, after.c_str());
    Expect(std::atoi(after.c_str()) > before, "the window is no wider: client " + after);
  } else if (verb == "shot") {
    std::string name;
    args >> name;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // painted
    shots_[name] = Capture(Window());
  } else if (verb == "colours") {
    const int control = id();
    const size_t least = static_cast<size_t>(number());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // painted
    const Shot shot = Capture(Item(control));
    std::vector<uint32_t> seen;
    for (uint32_t p : shot.pixels) seen.push_back(p & 0xFFFFFF);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::printf("kwdrive: %s shows %zu colours\n", kwwin::NameOf(control), seen.size());
    Expect(seen.size() >= least, std::string(kwwin::NameOf(control)) + " shows " + std::to_string(seen.size()) +
                                     " colours, fewer than " + std::to_string(least));
  } else if (verb == "repaint") {
    RedrawWindow(Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_FRAME);
  } else if (verb == "same-shot") {
    std::string a, b;
    args >> a >> b;
    Expect(shots_.count(a) && shots_.count(b), "no picture " + a + " or " + b);
    const Shot& x = shots_[a];
    const Shot& y = shots_[b];
    Expect(x.width == y.width && x.height == y.height, "the pictures differ in size");
    int differ = 0, left = x.width, top = x.height, right = -1, bottom = -1;
    for (int row = 0; row < x.height; ++row) {
      for (int col = 0; col < x.width; ++col) {
        const size_t i = static_cast<size_t>(row) * x.width + col;
        if ((x.pixels[i] & 0xFFFFFF) == (y.pixels[i] & 0xFFFFFF)) continue;
        ++differ;
        left = std::min(left, col), right = std::max(right, col);
        top = std::min(top, row), bottom = std::max(bottom, row);
      }
    }
    Expect(differ == 0, std::to_string(differ) + " pixels differ, within " + std::to_string(left) + "," +
                            std::to_string(top) + " to " + std::to_string(right) + "," + std::to_string(bottom) +
                            " of the client area (" + std::to_string(x.width) + "x" + std::to_string(x.height) + ")");
  } else if (verb == "close") {
    PostMessageW(Window(), WM_CLOSE, 0, 0);
  } else if (verb == "gone") {
    const double t = number();
    HWND w = window_;
    Expect(Within(t, [&] { return !IsWindow(w); }), "the window is still there");
    window_ = nullptr;
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::duration<double>(number()));
  } else if (verb == "responsive") {
    // For T seconds, a message every 10 ms that the window's loop must answer: the longest
    // answer is the loop's longest stall as another program sees it.
    const double t = number();
    const auto end = Clock::now() + std::chrono::duration<double>(t);
    double longest = 0;
    int count = 0;
    while (Clock::now() < end) {
      const auto sent = Clock::now();
      DWORD_PTR result = 0;
      Expect(SendMessageTimeoutW(Window(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0, "the window did not answer for 5 s");
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      ++count;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("kwdrive: the window answered %d messages in %.1f s, the slowest after %.1f ms\n", count, t, longest);
  } else if (verb == "stopwatch") {
    // The time since the previous stopwatch (or the driver's start), with the rest as its name.
    const auto now = Clock::now();
    std::printf("kwdrive: %s: %.2f s\n", Utf8(tail()).c_str(), std::chrono::duration<double>(now - lap_).count());
    lap_ = now;
  } else if (verb == "figures") {
    std::printf("kwdrive: longest wait of a runner message %s ms, longest runner call %s ms (%s), %s calls (%s at the "
                "deadline, %s with nothing ready)\n",
                State("longestDelayMs").c_str(), State("longestServiceMs").c_str(), State("longestServiceWhat").c_str(),
                State("services").c_str(), State("deadlineServices").c_str(), State("emptyServices").c_str());
  } else {
    Fail("unknown step " + verb);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kwdrive SCRIPT\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "kwdrive: cannot read the script\n");
    return 2;
  }
  Driver driver;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] == '#') continue;
    std::istringstream args(line.substr(start));
    std::string verb;
    args >> verb;
    try {
      driver.Step(verb, args, line);
    } catch (const Failed& f) {
      std::printf("kwdrive: line %d (%s): %s\n", number, line.c_str(), f.why.c_str());
      driver.PrintLog();
      std::fflush(stdout);
      return 1;
    }
  }
  std::printf("kwdrive: %d lines done\n", number);
  return 0;
}
