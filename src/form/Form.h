// The form model: everything the main window decides that is not a widget. It is the runner's
// presenter, keeps what each control shows, whether it is enabled or checked, the caption, the
// port box's rule for when a typed name is tried, the load flow, the questions with the key that
// answers each, and the language. A window creates its widgets from the control table
// (form/Controls.h), implements FormView to show what the model tells it, and forwards each user
// action here. Plain C++: no toolkit, no system window calls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "form/Controls.h"
#include "image/FirmwareLoad.h"
#include "run/Runner.h"

namespace kw {

enum class Answer { Ok, Cancel, Yes, No };

enum class QuestionKind {
  Close,        // a transfer runs: really cancel it?
  DamagedFile,  // the loaded file is damaged: erase the controller anyway?
  About,
  Error,        // an exception reached the window
};

enum class BoxIcon { Question, Warning, Information, Error };

// A message box, in the window's language.
struct Question {
  QuestionKind kind{};
  std::string text, caption;
  BoxIcon icon{};
  std::vector<Answer> buttons;  // left to right
  Answer defaultAnswer{};       // Enter, and the focus when it opens
  Answer escapeAnswer{};        // Esc and the box's close button
  bool wholeLines = false;      // every line of the text stays on one line
};

// What a window implements: its widgets, nothing else. Texts are UTF-8 with '\n' between lines.
class FormView {
 public:
  virtual ~FormView() = default;
  // A control's caption or contents (the views, the counter, the port box's text), or a menu
  // item's caption (its shortcut stays).
  virtual void SetText(ControlId id, const std::string& text) = 0;
  virtual void SetHint(ControlId id, const std::string& hint) = 0;
  virtual void SetAccessibleName(ControlId id, const std::string& name) = 0;
  virtual void SetEnabled(ControlId id, bool on) = 0;
  virtual void SetChecked(ControlId id, bool on) = 0;
  virtual void SetGauge(unsigned percent) = 0;
  // The window's caption, which is also the application's title and the task bar's.
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void AppendLog(const std::string& line) = 0;
  // The port box's list; the text the box shows stays as it is.
  virtual void SetPortList(const std::vector<std::string>& names) = 0;
  // Shows the box and returns the answer. The runner goes on while it is open.
  virtual Answer Ask(const Question& question) = 0;
  // The file-open dialog; empty: cancelled.
  virtual std::string ChooseFile() = 0;
  // Closes the window as its close box does (which asks RequestClose).
  virtual void CloseWindow() = 0;
  // What the runner waits for may have changed: waits() is to be followed again.
  virtual void FollowWaits() = 0;
  // The toolkit's own texts (dialogs' buttons) follow the language.
  virtual void LanguageChanged(unsigned /*language*/) {}
  // The transfer's progress where the system shows it besides the window (the task bar).
  virtual void TaskProgress(uint32_t /*done*/, uint32_t /*total*/, bool /*running*/) {}
};

struct FormSetup {
  RunnerSetup runner;
  PortCandidateSource portCandidates;  // the names the drop-down probes; null: PortProbeNames
  SerialPortProber probePort;          // null: ProbeSerialPort
  std::function<void()> probePause;    // after each port the drop-down's probe opens
  std::function<std::string()> stamp;  // the log's time stamp; null: the user's time format
  // Reads and checks the chosen file (path in UTF-8); null: LoadFirmware.
  std::function<FirmwareLoad(const std::string& path, unsigned language)> load;
};

// What a key does in the main window.
struct KeyAction {
  enum Kind {
    Native,   // the focused control or the dialog manager handles it (Tab, arrows, Shift+Del)
    Swallow,  // nothing happens
    Command,  // Activate(target)
    Enter,    // the port box: PortEntered with its text
  } kind = Native;
  ControlId target = ControlId::Button2;
  bool operator==(const KeyAction&) const = default;
};

class Form : private Presenter {
 public:
  Form(FormView& view, FormSetup setup);
  ~Form() override;
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // The first state: every control as the table starts it, the log's first line, the counter.
  void Start();

  // --- the user ---
  // A button clicked or a menu command chosen (or its shortcut): acts only while it is enabled.
  void Activate(ControlId id);
  // A target button became checked by the user.
  void TargetClicked(Target target);
  // The port box: its list opens, its text is edited, Enter, a name chosen from the list, the
  // focus leaves it.
  void PortListOpening();
  void PortEdited();
  void PortEntered(const std::string& text);
  void PortChosen(const std::string& name);
  void PortLeft(const std::string& text);
  void SwitchLanguage(unsigned language);
  // The close box, Alt+F4, the system menu or Exit1: true when the window may close now (the
  // links are closed then); false when it stays open.
  bool RequestClose();
  // An exception reached the window: shown in an error box with the application's title.
  void ShowError(const std::string& message);
  // What a key means with the focus on a control (portListOpen: the port box's list is open).
  KeyAction OnKey(ControlId focused, const KeyChord& chord, bool portListOpen) const;

  // --- the loop ---
  Runner& runner() { return *runner_; }
  void OnReady(WaitHandle handle);
  void OnDeadline();

  // --- what it shows, for windows and tests ---
  unsigned language() const { return language_; }
  const std::string& caption() const { return caption_; }
  std::string text(ControlId id) const;
  bool enabled(ControlId id) const;
  bool checked(ControlId id) const;
  Target checkedTarget() const { return checked_; }

 private:
  struct Shown {
    std::string text, hint, accessibleName;
    bool enabled = true, checked = false;
  };

  // Presenter
  void Log(const LogEntry& entry) override;
  void Counter(const std::string& text) override;
  void Progress(uint32_t bytes, uint32_t total) override;
  void Enable(Control control, bool on) override;
  void CheckTarget(Target target) override;
  void Finished(Outcome outcome) override;

  void Load();
  void About();
  void ChooseTarget(Target target);
  void TryPort(const std::string& name);
  void ShowChecked(Target target);
  void SetText(ControlId id, const std::string& text);
  void SetHint(ControlId id, const std::string& hint);
  void SetAccessibleName(ControlId id, const std::string& name);
  void SetEnabled(ControlId id, bool on);
  void SetChecked(ControlId id, bool on);
  void SetCaption(const std::string& caption);
  void ShowCounter(const std::string& text);
  void AppendLog(const std::string& text);
  void UpdateTexts();
  void UpdateAccessibleNames();
  std::string In(const TextPair& entry) const { return TextIn(entry, language_); }

  FormView& view_;
  FormSetup setup_;
  unsigned language_ = kRussian;
  std::string caption_ = "Kilnwise";
  std::map<ControlId, Shown> shown_;
  Target checked_ = Target::None;
  unsigned gauge_ = 0;
  bool portShowsPrompt_ = true;  // the box shows the prompt, not a name
  bool portEdited_ = false;      // typed in since the last attempt
  bool closing_ = false;         // the closing question is open
  std::unique_ptr<Runner> runner_;
};

}  // namespace kw
