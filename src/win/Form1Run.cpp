// The window's handlers and its side of the programming session: the runner carries it out (the
// session, the links, discovery); the window shows what it presents, hands it the user's
// choices, and has RunnerWaiter wait for what it waits for. The GUI thread never waits on a
// device.
#include "win/Form1.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "image/FirmwareLoad.h"
#include "text/FirmwareView.h"
#include "text/LogLine.h"
#include "text/ProgramInfo.h"
#include "win/ControlIds.h"

namespace kwwin {
namespace {

std::wstring TextOf(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(h, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start and closing

void Form1::FormCreate() {
  SetWindowTextW(Control(kMessages), L"");
  SetWindowTextW(Control(kTxD), L"");
  SetWindowTextW(hwnd_, L"Kilnwise");
  AppendLog(Txt(FormTexts, 6));
  SetWindowTextW(Control(kStaticText1), L"-1");
  // The version record beside the executable; a folder that refuses it changes nothing.
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n < exe.size()) {
      exe.resize(n);
      break;
    }
    exe.resize(exe.size() * 2);
  }
  std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/"));
  if (dir.size() == 2 && dir[1] == L':') dir += L'\\';  // a drive's root keeps its separator
  if (dir.empty() || dir.back() != L'\\') dir += L'\\';
  const std::wstring path = dir + Wide(kw::kVersionRecordFile);
  WritePrivateProfileStringW(Wide(kw::kVersionRecordSection).c_str(), Wide(kw::kVersionRecordKey).c_str(),
                             Wide(kw::VersionRecordValue()).c_str(), path.c_str());
}

void Form1::Exit1Click() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

bool Form1::FormClose() {
  if (closing_) return false;  // the question is open already
  if (runner_ && runner_->CloseNeedsQuestion()) {
    closing_ = true;
    const int answer = Box(Txt(CancelTexts, 0), Txt(FormTexts, 8), MB_ICONQUESTION | MB_OKCANCEL);
    closing_ = false;
    if (answer != IDOK) return false;
  }
  CloseLinks();
  return true;
}

void Form1::CloseLinks() {
  if (waiter_) waiter_->Stop();
  // A late event or a change in the device list opens nothing any more.
  if (runner_) runner_->Close();  // waits for the HID link's threads
}

// ---------------------------------------------------------------------------------------------
// What the runner shows

void Form1::AppendLog(const std::wstring& text) {
  HWND log = Control(kMessages);
  std::wstring line = Wide(LogTimeStamp()) + text;
  const int length = GetWindowTextLengthW(log);
  if (length > 0) line.insert(0, L"\r\n");
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
  // The new line in view from its start (its time stamp), not scrolled to its end.
  const LRESULT start = SendMessageW(log, EM_LINEINDEX, static_cast<WPARAM>(SendMessageW(log, EM_GETLINECOUNT, 0, 0) - 1), 0);
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(start), start);
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void Form1::Log(const kw::LogEntry& entry) { AppendLog(Wide(entry.In(language_))); }

void Form1::Counter(const std::string& text) { SetWindowTextW(Control(kStaticText1), Wide(text).c_str()); }

void Form1::Progress(uint32_t bytes, uint32_t total) {
  const uint32_t percent = bytes >= total ? 100 : kw::ProgressPercent(bytes, total);
  SetWindowTextW(Control(kStaticText1), std::to_wstring(bytes).c_str());
  SetGauge(percent);
  // The caption is the task bar's title too.
  SetWindowTextW(hwnd_, (L"Kilnwise: " + std::to_wstring(percent) + L"%").c_str());
  TaskbarProgress(bytes, total, bytes < total);
}

void Form1::Finished(kw::Outcome) { TaskbarProgress(0, 0, false); }

void Form1::Enable(kw::Control control, bool on) {
  switch (control) {
    case kw::Control::Programming:
      EnableWindow(Control(kButton1), on);
      EnableMenu(kProgramm1, on);
      break;
    case kw::Control::Loading:
      EnableWindow(Control(kButton2), on);
      EnableMenu(kOpen1, on);
      break;
    case kw::Control::Reset:
      EnableWindow(Control(kBbBR), on);
      EnableMenu(kReset1, on);
      break;
    case kw::Control::TargetChoice:
      EnableWindow(Control(kRadioButton1), on);
      EnableWindow(Control(kRadioButton2), on);
      break;
    case kw::Control::PortChoice:
      EnableWindow(Control(kComboBox1), on);
      break;
  }
}

void Form1::CheckTarget(kw::Target target) {
  // Shown, not chosen: the buttons' handler is not run.
  shownTarget_ = target;
  SendMessageW(Control(kRadioButton1), BM_SETCHECK, target == kw::Target::Console ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(Control(kRadioButton2), BM_SETCHECK, target == kw::Target::Furnace ? BST_CHECKED : BST_UNCHECKED, 0);
}

// ---------------------------------------------------------------------------------------------
// What the runner waits for

void Form1::FollowRunner() {
  if (!runner_ || !waiter_) return;
  const kw::Waits& waits = runner_->waits();
  std::vector<kw::WaitHandle> handles = waits.readable;
  handles.insert(handles.end(), waits.writable.begin(), waits.writable.end());
  std::optional<RunnerWaiter::Clock::time_point> due;
  if (waits.deadline) {
    const double in = std::max(0.0, *waits.deadline - runner_->Now());
    due = RunnerWaiter::Clock::now() + std::chrono::microseconds(static_cast<int64_t>(std::ceil(in * 1e6)));
  }
  waiter_->Publish(std::move(handles), due);
}

void Form1::ServiceRunner() {
  if (!runner_ || !waiter_) return;
  const RunnerWaiter::Ready ready = waiter_->Take();
  const auto start = RunnerWaiter::Clock::now();
  if (ready.posted != RunnerWaiter::Clock::time_point{}) longestDelayMs_ = std::max(longestDelayMs_, Ms(start - ready.posted));
  for (const kw::WaitHandle h : ready.handles) {
    // Only what the runner still waits for: an earlier call may have closed it.
    const kw::Waits& waits = runner_->waits();
    const bool wanted = std::find(waits.readable.begin(), waits.readable.end(), h) != waits.readable.end() ||
                        std::find(waits.writable.begin(), waits.writable.end(), h) != waits.writable.end();
    if (wanted) runner_->OnReady(h);
  }
  const auto& deadline = runner_->waits().deadline;
  if (ready.deadline || (deadline && *deadline <= runner_->Now())) {
    runner_->OnDeadline();
    ++deadlineServices_;
  }
  if (ready.handles.empty() && !ready.deadline) ++emptyServices_;
  const double took = Ms(RunnerWaiter::Clock::now() - start);
  if (took > longestServiceMs_) {
    longestServiceMs_ = took;
    longestServiceWhat_ = std::to_string(ready.handles.size()) + " handle(s)" + (ready.deadline ? " and the deadline" : "") +
                          ", log line " + std::to_string(SendMessageW(Control(kMessages), EM_GETLINECOUNT, 0, 0));
  }
  ++services_;
  FollowRunner();
}

// ---------------------------------------------------------------------------------------------
// The user

void Form1::OnCommand(int id, int code, HWND from) {
  // Menu commands and accelerators act only while their command is enabled (Ctrl+P while
  // programming is off does nothing; Ctrl+R never does anything).
  auto menuOn = [&](int item) { return !(GetMenuState(menu_, static_cast<UINT>(item), MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)); };
  switch (id) {
    case kOpen1:
      if (menuOn(kOpen1)) Button2Click();
      return;
    case kExit1:
      Exit1Click();
      return;
    case kProgramm1:
      if (menuOn(kProgramm1)) Button1Click();
      return;
    case kReset1:
      return;  // no action bound
    case kRussian1:
      Russian1Click();
      return;
    case kEnglish1:
      English1Click();
      return;
    case kAbout1:
      About1Click();
      return;
    case IDOK: {
      // Enter (through the dialog keys of the loop) acts on a focused button as Space does.
      HWND focus = GetFocus();
      const int focused = focus && GetParent(focus) == hwnd_ ? GetDlgCtrlID(focus) : 0;
      if ((focused == kButton1 || focused == kButton2 || focused == kBbBR) && IsWindowEnabled(focus)) {
        OnCommand(focused, BN_CLICKED, focus);
      }
      return;
    }
    default:
      break;
  }
  if (!from) return;
  switch (id) {
    case kButton2:
      if (code == BN_CLICKED && IsWindowEnabled(from)) Button2Click();
      return;
    case kButton1:
      if (code == BN_CLICKED && IsWindowEnabled(from)) Button1Click();
      return;
    case kBbBR:
      if (code == BN_CLICKED && IsWindowEnabled(from)) bbBRClick();
      return;
    case kRadioButton1:
    case kRadioButton2:
      if (code == BN_CLICKED) RadioButtonClick(id);
      return;
    case kComboBox1:
      if (code == CBN_DROPDOWN) {
        ComboBox1DropDown();
      } else if (code == CBN_SELENDOK || (code == CBN_SELCHANGE && !SendMessageW(from, CB_GETDROPPEDSTATE, 0, 0))) {
        // A choice from the list is tried at once.
        const LRESULT i = SendMessageW(from, CB_GETCURSEL, 0, 0);
        if (i != CB_ERR) {
          std::wstring name(static_cast<size_t>(SendMessageW(from, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
          SendMessageW(from, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name.data()));
          name.resize(wcslen(name.c_str()));
          ComboBox1Change(name);
        }
      } else if (code == CBN_KILLFOCUS) {
        TypedPortDone();
      }
      return;
    default:
      return;
  }
}

void Form1::Button1Click() {
  runner_->Program();
  FollowRunner();
}

void Form1::bbBRClick() {
  runner_->Reset();
  FollowRunner();
}

// A radio button was clicked (or reached with the arrow keys, which checks it): its handler
// runs when that changes the choice.
void Form1::RadioButtonClick(int id) {
  const kw::Target target = id == kRadioButton1 ? kw::Target::Console : kw::Target::Furnace;
  if (SendMessageW(Control(id), BM_GETCHECK, 0, 0) != BST_CHECKED || shownTarget_ == target) return;
  ChooseTarget(id, target);
}

// Choosing a target closes an open HID link; discovery opens it again, and the new opening
// report makes the bootloader announce itself for the new target. While a damaged image is
// loaded the choice first needs the user's yes; on no, no target is chosen at all.
void Form1::ChooseTarget(int id, kw::Target target) {
  shownTarget_ = target;
  SendMessageW(Control(id), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(Control(id == kRadioButton1 ? kRadioButton2 : kRadioButton1), BM_SETCHECK, BST_UNCHECKED, 0);
  if (runner_->TargetNeedsQuestion(target)) {
    const int answer = Box(Txt(CheckTexts, kCheckQuestion), Txt(CheckTexts, kCheckQuestionCaption),
                           MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2);
    if (answer != IDYES) {
      SendMessageW(Control(id), BM_SETCHECK, BST_UNCHECKED, 0);
      target = kw::Target::None;
      shownTarget_ = target;
    }
  }
  runner_->ChooseTarget(target);
  FollowRunner();
}

std::wstring Form1::ChooseFile() {
  if (seam_ && !seamFile_.empty()) return std::exchange(seamFile_, std::wstring());
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  ofn.lpstrFilter = L"INTEL HEX\0cons*.hex;furn*.hex;\0All files\0*.*\0";
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrDefExt = L"hex";
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&ofn)) return {};
  file.resize(wcslen(file.c_str()));
  return file;
}

void Form1::Button2Click() {
  const std::wstring path = ChooseFile();
  if (path.empty()) return;
  const FirmwareLoad load = LoadFirmware(Utf8(path), language_);
  auto log = [&] {
    for (const std::string& line : load.lines) AppendLog(Wide(line));
  };
  if (!load.opened) {
    log();
    return;
  }
  // What was read counts as loaded, also after a short read; loaded before the preselection,
  // whose handler asks about a damaged image.
  if (load.image) runner_->LoadImage(load.image, load.damaged);
  // Checking a button behaves as a click: its handler runs only when the state changes. A
  // damaged image preselects nothing and leaves no earlier choice standing.
  if (load.damaged) {
    CheckTarget(kw::Target::None);
    if (runner_->session().target() != kw::Target::None) runner_->ChooseTarget(kw::Target::None);
  } else if (load.suggested != SuggestedTarget::None) {
    const kw::Target target = load.suggested == SuggestedTarget::Console ? kw::Target::Console : kw::Target::Furnace;
    if (shownTarget_ != target) ChooseTarget(target == kw::Target::Console ? kRadioButton1 : kRadioButton2, target);
  }
  if (load.whole) {
    SetWindowTextW(Control(kTxD), L"");
    SetWindowTextW(Control(kStaticText1), L"0");
    SetGauge(0);
  }
  log();
  if (load.whole) {
    const std::u16string view = kw::FirmwareViewText(load.image->data(), static_cast<uint32_t>(load.image->size()), u"\r\n");
    SetWindowTextW(Control(kTxD), reinterpret_cast<const wchar_t*>(view.c_str()));
  }
  // A sound image fixes the target; with a damaged one the user chooses and is asked.
  if (load.image && (load.damaged || load.whole)) {
    EnableWindow(Control(kRadioButton1), load.damaged);
    EnableWindow(Control(kRadioButton2), load.damaged);
  }
  FollowRunner();
}

// The list is rebuilt with the ports that open now; that is no change made by the user, and the
// text the box shows stays as it was.
void Form1::ComboBox1DropDown() {
  HWND combo = Control(kComboBox1);
  const std::wstring text = TextOf(combo);
  const std::vector<std::string> names = kw::OpenablePorts({}, {}, {});
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(name).c_str()));
  SetWindowTextW(combo, text.c_str());
  // A choice from this list is a choice of its own, even of the name tried last (a port that
  // was busy then may be free now).
  lastPortAttempt_.clear();
}

// A typed name is tried once the typing is done (Enter, or the box losing the focus), never at
// each keystroke: on the way to COM12 the prefix COM1 is a port too. Only text the user edited
// counts, not the prompt the box shows.
void Form1::TypedPortDone() {
  HWND combo = Control(kComboBox1);
  if (!IsWindowEnabled(combo)) return;
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!GetComboBoxInfo(combo, &info) || !info.hwndItem) return;
  if (!SendMessageW(info.hwndItem, EM_GETMODIFY, 0, 0)) return;
  SendMessageW(info.hwndItem, EM_SETMODIFY, FALSE, 0);
  ComboBox1Change(TextOf(combo));
}

void Form1::ComboBox1Change(const std::wstring& name) {
  // A name both typed and then chosen from the list is one choice, one attempt.
  if (name == lastPortAttempt_) return;
  lastPortAttempt_ = name;
  runner_->ChoosePort(Utf8(name));
  // The name shown from its start, also once the box is disabled.
  SendMessageW(Control(kComboBox1), CB_SETEDITSEL, 0, MAKELPARAM(0, 0));
  FollowRunner();
}

// ---------------------------------------------------------------------------------------------
// Language, About

void Form1::Russian1Click() {
  if (language_ == kRussian) return;
  language_ = kRussian;
  CheckMenu(kRussian1, true);
  CheckMenu(kEnglish1, false);
  UpdateFormText();
}

void Form1::English1Click() {
  if (language_ == kEnglish) return;
  language_ = kEnglish;
  CheckMenu(kRussian1, false);
  CheckMenu(kEnglish1, true);
  UpdateFormText();
}

void Form1::UpdateFormText() {
  SetMenuCaption(kFile1, Txt(MenuTexts, 0));
  SetMenuCaption(kOpen1, Txt(MenuTexts, 1));
  SetMenuCaption(kExit1, Txt(MenuTexts, 2));
  SetMenuCaption(kAction1, Txt(MenuTexts, 3));
  SetMenuCaption(kProgramm1, Txt(MenuTexts, 4));
  SetMenuCaption(kReset1, Txt(MenuTexts, 8));
  SetMenuCaption(kHelp1, Txt(MenuTexts, 6));
  SetMenuCaption(kAbout1, Txt(MenuTexts, 7));
  SetWindowTextW(Control(kButton1), Txt(FormTexts, 4).c_str());
  SetHint(kButton1, Txt(HintTexts, 1));
  SetWindowTextW(Control(kButton2), Txt(FormTexts, 3).c_str());
  SetHint(kButton2, Txt(HintTexts, 0));
  SetWindowTextW(Control(kRadioGroup1), Txt(FormTexts, 0).c_str());
  SetWindowTextW(Control(kRadioButton1), Txt(FormTexts, 1).c_str());
  SetHint(kRadioButton1, Txt(HintTexts, 3));
  SetWindowTextW(Control(kRadioButton2), Txt(FormTexts, 2).c_str());
  SetHint(kRadioButton2, Txt(HintTexts, 4));
  SetWindowTextW(Control(kLabel1), Txt(FormTexts, 7).c_str());
  SetHint(kTxD, Txt(HintTexts, 5));
  SetHint(kMessages, Txt(HintTexts, 6));
  SetHint(kBbBR, Txt(HintTexts, 7));
  if (IsWindowEnabled(Control(kComboBox1))) {
    SetWindowTextW(Control(kComboBox1), Txt(FormTexts, 5).c_str());
    SetHint(kComboBox1, Txt(HintTexts, 2));
  }
  UpdateAccessibleNames();
  DrawMenuBar(hwnd_);
}

void Form1::About1Click() { Box(Wide(kw::AboutText(language_)), Txt(MenuTexts, 7), MB_ICONINFORMATION | MB_OK); }

// ---------------------------------------------------------------------------------------------
// The test seam (KILNWISE_TEST_SEAM=1): the file the next load takes, and what the window shows
// as read from inside (menus, hints, the gauge, how the loop kept up).

bool Form1::Seam(const COPYDATASTRUCT& data) {
  const std::wstring text(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t));
  switch (data.dwData) {
    case kSeamNextFile:
      seamFile_ = text;
      return true;
    case kSeamDumpState:
      DumpState(text);
      return true;
    default:
      return false;
  }
}

void Form1::DumpState(const std::wstring& path) {
  std::string out;
  auto line = [&](const std::string& key, const std::wstring& value) { out += key + "=" + Utf8(value) + "\n"; };
  auto flag = [&](const std::string& key, bool on) { out += key + "=" + (on ? "1" : "0") + "\n"; };
  line("caption", TextOf(hwnd_));
  flag("language", language_ == kEnglish);
  line("status", status_);
  out += "gauge=" + std::to_string(gauge_) + "\n";
  flag("inMenu", inMenu_);
  flag("inSizeMove", inSizeMove_);
  flag("closeQuestion", closing_);
  for (int id : {kFile1, kOpen1, kExit1, kAction1, kProgramm1, kReset1, kLanguage1, kRussian1, kEnglish1, kHelp1, kAbout1}) {
    const UINT state = GetMenuState(menu_, static_cast<UINT>(id), MF_BYCOMMAND);
    const std::string key = std::string("menu.") + NameOf(id);
    line(key, MenuCaption(id));
    wchar_t full[256] = {};
    GetMenuStringW(menu_, static_cast<UINT>(id), full, 256, MF_BYCOMMAND);
    const std::wstring shortcut = wcschr(full, L'\t') ? std::wstring(wcschr(full, L'\t') + 1) : std::wstring();
    line(key + ".shortcut", shortcut);
    flag(key + ".enabled", !(state & (MF_GRAYED | MF_DISABLED)));
    flag(key + ".checked", (state & MF_CHECKED) != 0);
  }
  for (int id : {kButton1, kButton2, kRadioGroup1, kRadioButton1, kRadioButton2, kComboBox1, kTxD, kStaticText1, kMessages,
                 kBbBR, kLabel1, kCGauge}) {
    const std::string name = NameOf(id);
    line("hint." + name, HintOf(Control(id)));
    // The tool tip's own text for the control.
    wchar_t tip[512] = {};
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(Control(id));
    ti.lpszText = tip;
    SendMessageW(tooltip_, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
    line("tooltip." + name, tip);
    RECT r;
    GetWindowRect(Control(id), &r);
    MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&r), 2);
    out += "rect." + name + "=" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + "\n";
  }
  RECT client;
  GetClientRect(hwnd_, &client);
  out += "client=" + std::to_string(client.right) + "," + std::to_string(client.bottom) + "\n";
  out += "dpi=" + std::to_string(dpi_) + "\n";
  char figures[160];
  std::snprintf(figures, sizeof figures, "longestDelayMs=%.2f\nlongestServiceMs=%.2f\nservices=%llu\n", longestDelayMs_,
                longestServiceMs_, static_cast<unsigned long long>(services_));
  out += figures;
  out += "longestServiceWhat=" + longestServiceWhat_ + "\n";
  out += "deadlineServices=" + std::to_string(deadlineServices_) + "\nemptyServices=" + std::to_string(emptyServices_) + "\n";
  // Written whole, then renamed into place, so that a reader never sees half of it.
  const std::wstring temp = path + L".part";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
  CloseHandle(f);
  MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace kwwin
