// The main window on Windows: plain Win32 and the common controls, UTF-16 throughout. It is a
// view of the form model (form/Form.h): it makes its widgets from the control table, forwards
// every user action to the model and shows what the model tells it. RunnerWaiter serves what the
// runner waits for, so that the runner goes on in every message loop, the modal ones included.
//   win/Form1.cpp        the window, its controls and menus, layout and DPI, hints, the gauge,
//                        the keyboard and the focus, the message loop
//   win/Form1Run.cpp     what the model shows and asks, the runner's waits, the user's actions,
//                        the version record, the test seam
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h names LoadImage as a macro; here it is the runner's.
#undef LoadImage

#include <commctrl.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "form/Form.h"
#include "win/RunnerWaiter.h"
#include "win/Utf16.h"

struct IAccPropServices;
struct ITaskbarList3;

namespace kwwin {

// A window's text.
inline std::wstring TextOf(HWND h) {
  const int n = GetWindowTextLengthW(h);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  GetWindowTextW(h, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

class Form1 final : public kw::FormView {
 public:
  Form1();
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Creates the window and its controls and starts the model; false when the window could not
  // be made.
  bool Create(HINSTANCE instance, int show);
  HWND Handle() const { return hwnd_; }
  // The process's message loop: keys, Tab between the controls, hints. Returns when the window
  // has been destroyed.
  int Run();

  // --- kw::FormView (Form1Run.cpp) ---
  void SetText(kw::ControlId id, const std::string& text) override;
  void SetHint(kw::ControlId id, const std::string& hint) override;
  void SetAccessibleName(kw::ControlId id, const std::string& name) override;
  void SetEnabled(kw::ControlId id, bool on) override;
  void SetChecked(kw::ControlId id, bool on) override;
  void SetGauge(unsigned percent) override;
  void SetCaption(const std::string& caption) override;
  void AppendLog(const std::string& line) override;
  void SetPortList(const std::vector<std::string>& names) override;
  kw::Answer Ask(const kw::Question& question) override;
  std::string ChooseFile() override;
  void CloseWindow() override;
  void FollowWaits() override;
  void TaskProgress(uint32_t done, uint32_t total, bool running) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  // --- building (Form1.cpp) ---
  void BuildComponents();
  void BuildMenu();
  void MakeFonts();
  void MakeResetImages();
  void LayOut();
  int Scaled(int pixels) const { return kw::ScaleLength(pixels, dpi_); }
  void CentreOnScreen();
  HWND Control(kw::ControlId id) const;
  // The control of the table a window belongs to (the port box for its text field).
  std::optional<kw::ControlId> ControlOf(HWND h) const;
  HWND PortEdit() const;
  std::wstring HintOf(HWND control) const;
  void ShowHintUnder(HWND hwnd, POINT screen);
  void SetStatus(const std::wstring& text);
  void DrawGauge(const DRAWITEMSTRUCT& item);
  void SetMenuCaption(int id, const std::wstring& caption);
  std::wstring MenuCaption(int id) const;

  // --- the keyboard and the focus (Form1.cpp) ---
  // A key for the main window: true when it was acted on here.
  bool OnKey(const MSG& msg);
  // Tab and Shift+Tab: the next stop of the tab order that can take the focus.
  void MoveFocus(std::optional<kw::ControlId> from, bool back);
  HWND StopWindow(kw::ControlId stop) const;
  void Focus(HWND control);
  // The focus goes back where it was before a box or dialog, or to the first control.
  void SaveFocus();
  void RestoreFocus();

  // --- the user and the runner (Form1Run.cpp) ---
  void OnCommand(int id, int code, HWND from);
  void PortTried();
  void ServiceRunner();  // the waiter's message
  void CloseLinks();
  void WriteVersionRecord();
  void ShowError(const std::string& message);
  bool Seam(const COPYDATASTRUCT& data);
  void DumpState(const std::wstring& path);

  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  HMENU menu_ = nullptr;
  HFONT font_ = nullptr, boldFont_ = nullptr;
  HICON resetIcon_ = nullptr, resetDisabledIcon_ = nullptr, appIcon_ = nullptr, appIconSmall_ = nullptr;
  HIMAGELIST resetImages_ = nullptr;
  bool comReady_ = false;
  ::IAccPropServices* accessibility_ = nullptr;
  ::ITaskbarList3* taskbar_ = nullptr;
  UINT taskbarCreated_ = 0;
  HBRUSH white_ = nullptr;
  UINT dpi_ = 96;
  unsigned gauge_ = 0;
  std::wstring status_;
  std::map<kw::ControlId, std::wstring> hints_, accessibleNames_;
  HWND lastFocus_ = nullptr;  // the control that had the focus before a box or dialog
  int closeQuestions_ = 0;    // the closing question is open
  bool servicing_ = false;    // the waiter's message is being handled
  bool inMenu_ = false;
  bool inSizeMove_ = false;  // the window is being moved or sized
  bool seam_ = false;
  std::wstring seamFile_;
  std::string seamError_;  // the test seam: an exception to raise in a handler

  std::unique_ptr<kw::HidDiscovery> discovery_;
  std::unique_ptr<kw::Form> form_;
  std::unique_ptr<RunnerWaiter> waiter_;
  // How the loop kept up: the longest wait from the waiter's message to its handling, and the
  // longest call into the runner for it (both in milliseconds), and how many there were.
  double longestDelayMs_ = 0, longestServiceMs_ = 0;
  uint64_t services_ = 0, deadlineServices_ = 0, emptyServices_ = 0;
  std::string longestServiceWhat_;  // what the longest call was for
};

}  // namespace kwwin
