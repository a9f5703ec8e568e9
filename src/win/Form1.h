// The main window on Windows: plain Win32 and the common controls, UTF-16 throughout. It shows
// what the runner presents, hands it the user's choices, and services what it waits for through
// RunnerWaiter, so that the runner goes on in every message loop, the modal ones included.
//   win/Form1.cpp        the window, its controls and menus, layout and DPI, hints, the gauge
//   win/Form1Run.cpp     the runner: what it shows, what it waits for, the user's choices,
//                        loading, the port box, closing, the test seam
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
#include <memory>
#include <string>

#include "run/Runner.h"
#include "text/Texts.h"
#include "win/RunnerWaiter.h"
#include "win/Utf16.h"

struct IAccPropServices;
struct ITaskbarList3;

namespace kwwin {

class Form1 : private kw::Presenter {
 public:
  Form1();
  ~Form1() override;
  Form1(const Form1&) = delete;
  Form1& operator=(const Form1&) = delete;

  // Creates the window and its controls and runs FormCreate; false when the window could not
  // be made.
  bool Create(HINSTANCE instance, int show);
  HWND Handle() const { return hwnd_; }
  // The process's message loop: accelerators, Tab between the controls, hints. Returns when the
  // window has been destroyed.
  int Run();

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  // --- building (Form1.cpp) ---
  void BuildComponents();
  void BuildMenu();
  void MakeFonts();
  void MakeResetImages();
  void LayOut();
  int Scaled(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  void CentreOnScreen();
  HWND Control(int id) const { return GetDlgItem(hwnd_, id); }
  void SetHint(int id, const std::wstring& hint);
  std::wstring HintOf(HWND control) const;
  void ShowHintUnder(HWND hwnd, POINT screen);
  void SetStatus(const std::wstring& text);
  void DrawGauge(const DRAWITEMSTRUCT& item);
  void SetGauge(unsigned percent);
  void SetMenuCaption(int id, const std::wstring& caption);
  std::wstring MenuCaption(int id) const;
  void EnableMenu(int id, bool on);
  void CheckMenu(int id, bool on);
  int Box(const std::wstring& text, const std::wstring& caption, UINT style);
  void UpdateAccessibleNames();
  void TaskbarProgress(uint32_t done, uint32_t total, bool running);

  // The window's texts: a table entry in its language, UTF-16.
  template <std::size_t N>
  std::wstring Txt(const TextPair (&table)[N], std::size_t entry) const {
    return Wide(TextIn(table[entry], language_));
  }

  // --- handlers (Form1Run.cpp) ---
  void FormCreate();
  bool FormClose();  // false: the close is refused
  void Exit1Click();
  void Button1Click();
  void Button2Click();
  void bbBRClick();
  void ComboBox1DropDown();
  void ComboBox1Change(const std::wstring& name);
  void TypedPortDone();
  void RadioButtonClick(int id);
  void Russian1Click();
  void English1Click();
  void UpdateFormText();
  void About1Click();
  void OnCommand(int id, int code, HWND from);
  void AppendLog(const std::wstring& text);
  std::wstring ChooseFile();

  // --- the runner (Form1Run.cpp) ---
  void Log(const kw::LogEntry& entry) override;
  void Counter(const std::string& text) override;
  void Progress(uint32_t bytes, uint32_t total) override;
  void Enable(kw::Control control, bool on) override;
  void CheckTarget(kw::Target target) override;
  void Finished(kw::Outcome outcome) override;
  void ChooseTarget(int id, kw::Target target);
  void FollowRunner();  // after every call into the runner
  void ServiceRunner();  // the waiter's message
  void CloseLinks();
  bool Seam(const COPYDATASTRUCT& data);
  void DumpState(const std::wstring& path);

  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;
  HMENU menu_ = nullptr;
  HACCEL accelerators_ = nullptr;
  HFONT font_ = nullptr, boldFont_ = nullptr;
  HICON resetIcon_ = nullptr, resetDisabledIcon_ = nullptr, appIcon_ = nullptr, appIconSmall_ = nullptr;
  HIMAGELIST resetImages_ = nullptr;
  bool comReady_ = false;
  ::IAccPropServices* accessibility_ = nullptr;
  ::ITaskbarList3* taskbar_ = nullptr;
  UINT taskbarCreated_ = 0;
  HBRUSH white_ = nullptr;
  UINT dpi_ = 96;
  unsigned language_ = kRussian;
  unsigned gauge_ = 0;
  std::wstring status_;
  std::wstring lastPortAttempt_;  // one open attempt per choice of the user
  kw::Target shownTarget_ = kw::Target::None;
  bool closing_ = false;  // the closing question is open
  bool inMenu_ = false;
  bool inSizeMove_ = false;  // the window is being moved or sized
  bool seam_ = false;
  std::wstring seamFile_;

  std::unique_ptr<kw::HidDiscovery> discovery_;
  std::unique_ptr<kw::Runner> runner_;
  std::unique_ptr<RunnerWaiter> waiter_;
  // How the loop kept up: the longest wait from the waiter's message to its handling, and the
  // longest call into the runner for it (both in milliseconds), and how many there were.
  double longestDelayMs_ = 0, longestServiceMs_ = 0;
  uint64_t services_ = 0, deadlineServices_ = 0, emptyServices_ = 0;
  std::string longestServiceWhat_;  // what the longest call was for
};

}  // namespace kwwin
