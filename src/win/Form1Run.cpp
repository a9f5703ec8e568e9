// The window's side of the form model: what the model shows and asks, the user's actions handed
// to it, what the runner waits for (through RunnerWaiter, so that the GUI thread never waits on
// a device), the version record, and the test seam.
#include "win/Form1.h"

#include <commctrl.h>
#include <commdlg.h>
#include <oleacc.h>
#include <shobjidl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "text/ProgramInfo.h"
#include "win/ControlIds.h"

namespace kwwin {
namespace {

using kw::Answer;
using kw::ControlId;
using kw::ControlKind;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int WinId(ControlId id) {
  const char* name = kw::Spec(id).name;
  for (const Named& n : kNames) {
    if (std::strcmp(n.name, name) == 0) return n.id;
  }
  return 0;
}

std::optional<ControlId> ModelId(int winId) {
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (WinId(c.id) == winId) return c.id;
  }
  return std::nullopt;
}

bool IsMenuItem(ControlId id) {
  const ControlKind kind = kw::Spec(id).kind;
  return kind == ControlKind::MenuHeading || kind == ControlKind::MenuCommand;
}

int ButtonId(Answer a) {
  switch (a) {
    case Answer::Ok:
      return IDOK;
    case Answer::Cancel:
      return IDCANCEL;
    case Answer::Yes:
      return IDYES;
    case Answer::No:
      return IDNO;
  }
  return IDOK;
}

const wchar_t* IconOf(kw::BoxIcon icon) {
  switch (icon) {
    case kw::BoxIcon::Question:
      return IDI_QUESTION;
    case kw::BoxIcon::Warning:
      return IDI_WARNING;
    case kw::BoxIcon::Information:
      return IDI_INFORMATION;
    case kw::BoxIcon::Error:
      return IDI_ERROR;
  }
  return IDI_INFORMATION;
}

// Esc and the close box answer a task dialog with the question's answer to Esc: its button is
// pressed. (Wine's task dialog lets Esc go otherwise, Windows' returns IDCANCEL, which Ask
// takes for the same answer.)
LRESULT CALLBACK EscapePresses(HWND box, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR escapeButton) {
  if ((msg == WM_COMMAND && LOWORD(wp) == IDCANCEL && !GetDlgItem(box, IDCANCEL)) ||
      (msg == WM_SYSCOMMAND && (wp & 0xFFF0) == SC_CLOSE)) {
    PostMessageW(box, TDM_CLICK_BUTTON, escapeButton, 0);
    return 0;
  }
  if (msg == WM_NCDESTROY) RemoveWindowSubclass(box, EscapePresses, 1);
  return DefSubclassProc(box, msg, wp, lp);
}

HRESULT CALLBACK TaskDialogEvent(HWND box, UINT event, WPARAM, LPARAM, LONG_PTR escapeButton) {
  if (event == TDN_CREATED) SetWindowSubclass(box, EscapePresses, 1, static_cast<DWORD_PTR>(escapeButton));
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the model shows

void Form1::SetText(ControlId id, const std::string& text) {
  std::wstring wide = Wide(text);
  if (IsMenuItem(id)) {
    SetMenuCaption(WinId(id), wide);
    if (kw::Spec(id).kind == ControlKind::MenuHeading) DrawMenuBar(hwnd_);
    return;
  }
  if (id == ControlId::StatusLine) {
    SetStatus(wide);
    return;
  }
  if (kw::Spec(id).kind == ControlKind::TextView) {
    // The edit control breaks lines at CR LF.
    for (size_t p = 0; (p = wide.find(L'\n', p)) != std::wstring::npos; p += 2) wide.insert(p, 1, L'\r');
  }
  SetWindowTextW(Control(id), wide.c_str());
}

// The hint of a control: the status line shows it under the pointer, and the tool tip over it
// (for the port box also over its text field, which takes the mouse).
void Form1::SetHint(ControlId id, const std::string& hint) {
  if (IsMenuItem(id)) return;
  const std::wstring wide = Wide(hint);
  hints_[id] = wide;
  std::vector<HWND> tools{Control(id)};
  if (id == ControlId::ComboBox1 && PortEdit()) tools.push_back(PortEdit());
  for (HWND tool : tools) {
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(tool);
    ti.lpszText = const_cast<wchar_t*>(wide.c_str());
    TTTOOLINFOW probe{};
    probe.cbSize = sizeof probe;
    probe.hwnd = hwnd_;
    probe.uId = ti.uId;
    if (SendMessageW(tooltip_, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&probe))) {
      SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    } else if (!wide.empty()) {
      SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }
}

// What a screen reader says of a control; nothing visible changes.
void Form1::SetAccessibleName(ControlId id, const std::string& name) {
  if (IsMenuItem(id)) return;
  const std::wstring wide = Wide(name);
  accessibleNames_[id] = wide;
  if (!accessibility_) return;
  std::vector<HWND> targets{Control(id)};
  if (id == ControlId::ComboBox1 && PortEdit()) targets.push_back(PortEdit());
  for (HWND h : targets) {
    accessibility_->SetHwndPropStr(h, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, wide.c_str());
  }
}

void Form1::SetEnabled(ControlId id, bool on) {
  if (IsMenuItem(id)) {
    EnableMenuItem(menu_, static_cast<UINT>(WinId(id)), MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
    return;
  }
  HWND control = Control(id);
  HWND focus = GetFocus();
  const bool hadFocus = !on && focus && (focus == control || IsChild(control, focus));
  EnableWindow(control, on);
  // A control that is switched off while it has the focus hands it on, so that the keys keep
  // reaching a control.
  if (hadFocus && GetActiveWindow() == hwnd_) MoveFocus(id, false);
}

void Form1::SetChecked(ControlId id, bool on) {
  if (IsMenuItem(id)) {
    CheckMenuItem(menu_, static_cast<UINT>(WinId(id)), MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    return;
  }
  SendMessageW(Control(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void Form1::SetGauge(unsigned percent) {
  if (percent == gauge_) return;
  gauge_ = percent;
  InvalidateRect(Control(ControlId::CGauge), nullptr, FALSE);
}

// The caption is the task bar's title too.
void Form1::SetCaption(const std::string& caption) { SetWindowTextW(hwnd_, Wide(caption).c_str()); }

void Form1::AppendLog(const std::string& text) {
  HWND log = Control(ControlId::Messages);
  std::wstring line = Wide(text);
  const int length = GetWindowTextLengthW(log);
  if (length > 0) line.insert(0, L"\r\n");
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
  SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
  // The new line in view from its start (its time stamp), not scrolled to its end.
  const LRESULT start =
      SendMessageW(log, EM_LINEINDEX, static_cast<WPARAM>(SendMessageW(log, EM_GETLINECOUNT, 0, 0) - 1), 0);
  SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(start), start);
  SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void Form1::SetPortList(const std::vector<std::string>& names) {
  HWND combo = Control(ControlId::ComboBox1);
  const std::wstring text = TextOf(combo);
  SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) {
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(name).c_str()));
  }
  SetWindowTextW(combo, text.c_str());
}

// A message box where it answers Esc and its close box as the question says (Cancel, or OK when
// that is its only button); otherwise a task dialog, which lets Esc and the close box cancel it.
// Either is a dialog owned by the window, and the runner goes on in its loop.
Answer Form1::Ask(const kw::Question& q) {
  SaveFocus();
  const bool closing = q.kind == kw::QuestionKind::Close;
  if (closing) ++closeQuestions_;
  const std::wstring text = Wide(q.text), caption = Wide(q.caption);
  auto has = [&](Answer a) { return std::find(q.buttons.begin(), q.buttons.end(), a) != q.buttons.end(); };
  const bool onlyOk = q.buttons.size() == 1 && q.buttons[0] == Answer::Ok;
  const bool okCancel = q.buttons.size() == 2 && q.buttons[0] == Answer::Ok && q.buttons[1] == Answer::Cancel;
  Answer answer = q.escapeAnswer;
  int pressed = 0;
  if ((onlyOk && q.escapeAnswer == Answer::Ok) || (okCancel && q.escapeAnswer == Answer::Cancel)) {
    UINT style = onlyOk ? MB_OK : MB_OKCANCEL;
    switch (q.icon) {
      case kw::BoxIcon::Question:
        style |= MB_ICONQUESTION;
        break;
      case kw::BoxIcon::Warning:
        style |= MB_ICONWARNING;
        break;
      case kw::BoxIcon::Information:
        style |= MB_ICONINFORMATION;
        break;
      case kw::BoxIcon::Error:
        style |= MB_ICONERROR;
        break;
    }
    if (okCancel && q.defaultAnswer == Answer::Cancel) style |= MB_DEFBUTTON2;
    pressed = MessageBoxW(hwnd_, text.c_str(), caption.c_str(), style);
  } else {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = hwnd_;
    config.hInstance = instance_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW | TDF_USE_HICON_MAIN |
                     (q.wholeLines ? TDF_SIZE_TO_CONTENT : 0);
    config.pszWindowTitle = caption.c_str();
    config.pszContent = text.c_str();
    config.hMainIcon = LoadIconW(nullptr, IconOf(q.icon));
    if (has(Answer::Ok)) config.dwCommonButtons |= TDCBF_OK_BUTTON;
    if (has(Answer::Yes)) config.dwCommonButtons |= TDCBF_YES_BUTTON;
    if (has(Answer::No)) config.dwCommonButtons |= TDCBF_NO_BUTTON;
    if (has(Answer::Cancel)) config.dwCommonButtons |= TDCBF_CANCEL_BUTTON;
    config.nDefaultButton = ButtonId(q.defaultAnswer);
    config.pfCallback = TaskDialogEvent;
    config.lpCallbackData = ButtonId(q.escapeAnswer);
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) pressed = 0;
  }
  // A button of the question is its answer; Esc, the close box or a failed dialog is the
  // question's answer to Esc.
  for (Answer a : q.buttons) {
    if (ButtonId(a) == pressed && (a != Answer::Cancel || has(Answer::Cancel))) answer = a;
  }
  if (closing) --closeQuestions_;
  if (hwnd_ && GetActiveWindow() == hwnd_) RestoreFocus();
  return answer;
}

std::string Form1::ChooseFile() {
  if (seam_ && !seamFile_.empty()) return Utf8(std::exchange(seamFile_, std::wstring()));
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = hwnd_;
  // The table's choices as the dialog takes them: name, patterns, ..., each ended by a NUL, and
  // one more NUL at the end.
  std::wstring filters;
  for (const kw::FileFilter& f : kw::kFirmwareFilters) {
    filters += Wide(f.name) + L'\0' + Wide(f.patterns) + L'\0';
  }
  filters += L'\0';
  const std::wstring extension = Wide(kw::kFirmwareExtension);
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrDefExt = extension.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&ofn)) return {};
  file.resize(wcslen(file.c_str()));
  return Utf8(file);
}

// As the close box does: the model asks its question there.
void Form1::CloseWindow() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

void Form1::TaskProgress(uint32_t done, uint32_t total, bool running) {
  if (!taskbar_) return;
  taskbar_->SetProgressState(hwnd_, running ? TBPF_NORMAL : TBPF_NOPROGRESS);
  if (running) taskbar_->SetProgressValue(hwnd_, done, total == 0 ? 1 : total);
}

// ---------------------------------------------------------------------------------------------
// What the runner waits for

void Form1::FollowWaits() {
  if (!form_ || !waiter_) return;
  if (servicing_) return;  // published once the waiter's message has been handled
  const kw::Runner& runner = form_->runner();
  const kw::Waits& waits = runner.waits();
  std::vector<kw::WaitHandle> handles = waits.readable;
  handles.insert(handles.end(), waits.writable.begin(), waits.writable.end());
  std::optional<RunnerWaiter::Clock::time_point> due;
  if (waits.deadline) {
    const double in = std::max(0.0, *waits.deadline - runner.Now());
    due = RunnerWaiter::Clock::now() + std::chrono::microseconds(static_cast<int64_t>(std::ceil(in * 1e6)));
  }
  waiter_->Publish(std::move(handles), due);
}

void Form1::ServiceRunner() {
  if (!form_ || !waiter_) return;
  const RunnerWaiter::Ready ready = waiter_->Take();
  const auto start = RunnerWaiter::Clock::now();
  if (ready.posted != RunnerWaiter::Clock::time_point{}) {
    longestDelayMs_ = std::max(longestDelayMs_, Ms(start - ready.posted));
  }
  servicing_ = true;
  try {
    for (const kw::WaitHandle h : ready.handles) form_->OnReady(h);
    const auto& deadline = form_->runner().waits().deadline;
    if (ready.deadline || (deadline && *deadline <= form_->runner().Now())) {
      form_->OnDeadline();
      ++deadlineServices_;
    }
  } catch (...) {
    servicing_ = false;
    FollowWaits();
    throw;
  }
  servicing_ = false;
  if (ready.handles.empty() && !ready.deadline) ++emptyServices_;
  const double took = Ms(RunnerWaiter::Clock::now() - start);
  if (took > longestServiceMs_) {
    longestServiceMs_ = took;
    longestServiceWhat_ = std::to_string(ready.handles.size()) + " handle(s)" + (ready.deadline ? " and the deadline" : "") +
                          ", log line " + std::to_string(SendMessageW(Control(ControlId::Messages), EM_GETLINECOUNT, 0, 0));
  }
  ++services_;
  FollowWaits();
}

void Form1::CloseLinks() {
  if (waiter_) waiter_->Stop();
  // A late event or a change in the device list opens nothing any more.
  if (form_) form_->runner().Close();  // waits for the HID link's threads
}

// ---------------------------------------------------------------------------------------------
// The user

void Form1::OnCommand(int id, int code, HWND from) {
  const std::optional<ControlId> control = ModelId(id);
  if (!control) return;  // IDOK and IDCANCEL of the dialog keys: the keys are the model's
  if (!from) {
    // A menu command, as the menu or another program sends it.
    if (kw::Spec(*control).kind == ControlKind::MenuCommand) form_->Activate(*control);
    return;
  }
  switch (*control) {
    case ControlId::Button1:
    case ControlId::Button2:
    case ControlId::bbBR:
      if (code == BN_CLICKED) form_->Activate(*control);
      return;
    case ControlId::RadioButton1:
    case ControlId::RadioButton2:
      // Clicked, or reached with the arrow keys, which checks it.
      if (code == BN_CLICKED && SendMessageW(from, BM_GETCHECK, 0, 0) == BST_CHECKED) {
        form_->TargetClicked(*control == ControlId::RadioButton1 ? kw::Target::Console : kw::Target::Furnace);
      }
      return;
    case ControlId::ComboBox1:
      if (code == CBN_DROPDOWN) {
        form_->PortListOpening();
      } else if (code == CBN_EDITCHANGE) {
        form_->PortEdited();
      } else if (code == CBN_SELENDOK || (code == CBN_SELCHANGE && !SendMessageW(from, CB_GETDROPPEDSTATE, 0, 0))) {
        const LRESULT i = SendMessageW(from, CB_GETCURSEL, 0, 0);
        if (i != CB_ERR) {
          std::wstring name(static_cast<size_t>(SendMessageW(from, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
          SendMessageW(from, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(name.data()));
          name.resize(wcslen(name.c_str()));
          form_->PortChosen(Utf8(name));
          PortTried();
        }
      } else if (code == CBN_KILLFOCUS) {
        form_->PortLeft(Utf8(TextOf(from)));
        PortTried();
      }
      return;
    default:
      return;
  }
}

// The name shown from its start, also once the box is disabled.
void Form1::PortTried() { SendMessageW(Control(ControlId::ComboBox1), CB_SETEDITSEL, 0, MAKELPARAM(0, 0)); }

void Form1::ShowError(const std::string& message) {
  if (form_) {
    form_->ShowError(message);
  } else {
    MessageBoxW(hwnd_, Wide(message).c_str(), L"Kilnwise", MB_ICONERROR | MB_OK);
  }
}

void Form1::WriteVersionRecord() {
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

// ---------------------------------------------------------------------------------------------
// The test seam (KILNWISE_TEST_SEAM=1): the file the next load takes, what the window shows as
// read from inside (menus, hints, accessible names, the gauge, how the loop kept up), and an
// exception raised in a handler.

bool Form1::Seam(const COPYDATASTRUCT& data) {
  const std::wstring text(static_cast<const wchar_t*>(data.lpData), data.cbData / sizeof(wchar_t));
  switch (data.dwData) {
    case kSeamNextFile:
      seamFile_ = text;
      return true;
    case kSeamDumpState:
      DumpState(text);
      return true;
    case kSeamRaise:
      // Raised from a message of its own, so that the sender is not kept waiting by the box.
      seamError_ = text.empty() ? "?" : Utf8(text);
      PostMessageW(hwnd_, WM_APP + 2, 0, 0);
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
  flag("language", form_->language() == kEnglish);
  line("status", status_);
  out += "gauge=" + std::to_string(gauge_) + "\n";
  flag("inMenu", inMenu_);
  flag("inSizeMove", inSizeMove_);
  flag("closeQuestion", closeQuestions_ > 0);
  flag("portListOpen", SendMessageW(Control(ControlId::ComboBox1), CB_GETDROPPEDSTATE, 0, 0) != 0);
  for (const kw::ControlSpec& c : kw::Controls()) {
    const int id = WinId(c.id);
    const std::string name = c.name;
    if (IsMenuItem(c.id)) {
      const UINT state = GetMenuState(menu_, static_cast<UINT>(id), MF_BYCOMMAND);
      const std::string key = "menu." + name;
      line(key, MenuCaption(id));
      wchar_t full[256] = {};
      GetMenuStringW(menu_, static_cast<UINT>(id), full, 256, MF_BYCOMMAND);
      const std::wstring shortcut = wcschr(full, L'\t') ? std::wstring(wcschr(full, L'\t') + 1) : std::wstring();
      line(key + ".shortcut", shortcut);
      flag(key + ".enabled", !(state & (MF_GRAYED | MF_DISABLED)));
      flag(key + ".checked", (state & MF_CHECKED) != 0);
      continue;
    }
    if (c.id == ControlId::StatusLine) continue;
    HWND h = Control(c.id);
    line("hint." + name, HintOf(h));
    const auto accessible = accessibleNames_.find(c.id);
    line("accessible." + name, accessible == accessibleNames_.end() ? std::wstring() : accessible->second);
    // The tool tip's own text for the control.
    wchar_t tip[512] = {};
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = hwnd_;
    ti.uId = reinterpret_cast<UINT_PTR>(h);
    ti.lpszText = tip;
    SendMessageW(tooltip_, TTM_GETTEXTW, 512, reinterpret_cast<LPARAM>(&ti));
    line("tooltip." + name, tip);
    RECT r;
    GetWindowRect(h, &r);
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
