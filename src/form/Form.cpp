#include "form/Form.h"

#include <algorithm>

#include "image/FirmwareLoad.h"
#include "text/FirmwareView.h"
#include "text/LogLine.h"
#include "text/ProgramInfo.h"
#include "text/Utf.h"

namespace kw {

Form::Form(FormView& view, FormSetup setup) : view_(view), setup_(std::move(setup)) {
  for (const ControlSpec& c : Controls()) {
    Shown& s = shown_[c.id];
    s.text = c.startText;
    s.enabled = c.startEnabled;
    s.checked = c.startChecked;
    if (c.hint) s.hint = In(*c.hint);
  }
  runner_ = std::make_unique<Runner>(static_cast<Presenter&>(*this), setup_.runner);
}

Form::~Form() = default;

void Form::Start() {
  for (const ControlSpec& c : Controls()) {
    const Shown& s = shown_[c.id];
    view_.SetText(c.id, s.text);
    view_.SetHint(c.id, s.hint);
    view_.SetEnabled(c.id, s.enabled);
    view_.SetChecked(c.id, s.checked);
  }
  UpdateAccessibleNames();
  // The port box offers COM1 to COM16 until its list is first opened.
  view_.SetPortList(StartPortItems());
  SetText(ControlId::Messages, "");
  SetText(ControlId::TxD, "");
  view_.SetCaption(caption_);
  AppendLog(In(FormTexts[6]));
  ShowCounter("-1");
  view_.FollowWaits();
}

// ---------------------------------------------------------------------------------------------
// What is shown

std::string Form::text(ControlId id) const { return shown_.at(id).text; }
bool Form::enabled(ControlId id) const { return shown_.at(id).enabled; }
bool Form::checked(ControlId id) const { return shown_.at(id).checked; }

void Form::SetText(ControlId id, const std::string& text) {
  Shown& s = shown_[id];
  s.text = text;
  view_.SetText(id, text);
}

void Form::SetHint(ControlId id, const std::string& hint) {
  Shown& s = shown_[id];
  if (s.hint == hint) return;
  s.hint = hint;
  view_.SetHint(id, hint);
}

void Form::SetAccessibleName(ControlId id, const std::string& name) {
  Shown& s = shown_[id];
  if (s.accessibleName == name) return;
  s.accessibleName = name;
  view_.SetAccessibleName(id, name);
}

void Form::SetEnabled(ControlId id, bool on) {
  Shown& s = shown_[id];
  if (s.enabled == on) return;
  s.enabled = on;
  view_.SetEnabled(id, on);
}

void Form::SetChecked(ControlId id, bool on) {
  Shown& s = shown_[id];
  if (s.checked == on) return;
  s.checked = on;
  view_.SetChecked(id, on);
}

void Form::SetCaption(const std::string& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  view_.SetCaption(caption_);
}

// The counter, and what a screen reader reads of it: its name with the value.
void Form::ShowCounter(const std::string& text) {
  if (shown_[ControlId::StaticText1].text != text) SetText(ControlId::StaticText1, text);
  SetAccessibleName(ControlId::StaticText1, In(AccessibleTexts[0]) + ": " + text);
}

void Form::AppendLog(const std::string& text) {
  view_.AppendLog((setup_.stamp ? setup_.stamp() : LogTimeStamp()) + text);
}

void Form::ShowChecked(Target target) {
  checked_ = target;
  SetChecked(ControlId::RadioButton1, target == Target::Console);
  SetChecked(ControlId::RadioButton2, target == Target::Furnace);
}

// Captions, hints and accessible names in the window's language.
void Form::UpdateTexts() {
  const bool portPrompt = enabled(ControlId::ComboBox1);
  for (const ControlSpec& c : Controls()) {
    if (c.caption && shown_[c.id].text != In(*c.caption)) SetText(c.id, In(*c.caption));
    // The port box's hint and prompt change only while it can be used; a name in it stays.
    if (c.hint && (c.id != ControlId::ComboBox1 || portPrompt)) SetHint(c.id, In(*c.hint));
  }
  if (portPrompt) {
    SetText(ControlId::ComboBox1, In(FormTexts[5]));
    portShowsPrompt_ = true;
    portEdited_ = false;
  }
  UpdateAccessibleNames();
}

// What a screen reader calls each control: its caption, or the table's name for one without;
// the counter's name carries its value.
void Form::UpdateAccessibleNames() {
  for (const ControlSpec& c : Controls()) {
    if (c.kind == ControlKind::MenuHeading || c.kind == ControlKind::MenuCommand || c.kind == ControlKind::StatusBar ||
        c.id == ControlId::StaticText1) {
      continue;
    }
    SetAccessibleName(c.id, c.accessibleName ? In(*c.accessibleName) : shown_[c.id].text);
  }
  ShowCounter(shown_[ControlId::StaticText1].text);
}

// ---------------------------------------------------------------------------------------------
// What the runner shows

void Form::Log(const LogEntry& entry) { AppendLog(entry.In(language_)); }

void Form::Counter(const std::string& text) { ShowCounter(text); }

void Form::Progress(uint32_t bytes, uint32_t total) {
  const uint32_t percent = bytes >= total ? 100 : ProgressPercent(bytes, total);
  ShowCounter(std::to_string(bytes));
  if (percent != gauge_) {
    gauge_ = percent;
    view_.SetGauge(percent);
  }
  SetCaption("Kilnwise: " + std::to_string(percent) + "%");
  view_.TaskProgress(bytes, total, bytes < total);
}

void Form::Finished(Outcome) { view_.TaskProgress(0, 0, false); }

void Form::Enable(Control control, bool on) {
  switch (control) {
    case Control::Programming:
      SetEnabled(ControlId::Button1, on);
      SetEnabled(ControlId::Programm1, on);
      break;
    case Control::Loading:
      SetEnabled(ControlId::Button2, on);
      SetEnabled(ControlId::Open1, on);
      break;
    case Control::Reset:
      SetEnabled(ControlId::bbBR, on);
      SetEnabled(ControlId::Reset1, on);
      break;
    case Control::TargetChoice:
      SetEnabled(ControlId::RadioButton1, on);
      SetEnabled(ControlId::RadioButton2, on);
      break;
    case Control::PortChoice:
      SetEnabled(ControlId::ComboBox1, on);
      break;
  }
}

// Shown, not chosen: nothing is asked and the runner is not told.
void Form::CheckTarget(Target target) { ShowChecked(target); }

// ---------------------------------------------------------------------------------------------
// The user

void Form::Activate(ControlId id) {
  if (!enabled(id)) return;
  switch (id) {
    case ControlId::Button2:
    case ControlId::Open1:
      Load();
      break;
    case ControlId::Button1:
    case ControlId::Programm1:
      runner_->Program();
      break;
    case ControlId::bbBR:
      runner_->Reset();
      break;
    case ControlId::Reset1:
      break;  // no action is bound to it
    case ControlId::Exit1:
      view_.CloseWindow();
      break;
    case ControlId::Russian1:
      SwitchLanguage(kRussian);
      break;
    case ControlId::English1:
      SwitchLanguage(kEnglish);
      break;
    case ControlId::About1:
      About();
      break;
    default:
      return;
  }
  view_.FollowWaits();
}

void Form::TargetClicked(Target target) {
  if (target == checked_ || target == Target::None) return;
  // A button the window shows disabled chooses nothing, however its click came.
  if (!enabled(target == Target::Console ? ControlId::RadioButton1 : ControlId::RadioButton2)) {
    view_.SetChecked(ControlId::RadioButton1, checked_ == Target::Console);
    view_.SetChecked(ControlId::RadioButton2, checked_ == Target::Furnace);
    return;
  }
  ChooseTarget(target);
  view_.FollowWaits();
}

// Choosing a target closes an open HID link; discovery opens it again, and the bootloader
// announces itself for the new target. While a damaged image is loaded the choice first needs
// the user's yes; on no (or Esc), no target is chosen at all.
void Form::ChooseTarget(Target target) {
  ShowChecked(target);
  if (runner_->TargetNeedsQuestion(target)) {
    Question q;
    q.kind = QuestionKind::DamagedFile;
    q.text = In(CheckTexts[kCheckQuestion]);
    q.caption = In(CheckTexts[kCheckQuestionCaption]);
    q.icon = BoxIcon::Warning;
    q.buttons = {Answer::Yes, Answer::No};
    q.defaultAnswer = Answer::No;
    q.escapeAnswer = Answer::No;
    if (view_.Ask(q) != Answer::Yes) {
      target = Target::None;
      ShowChecked(target);
    }
  }
  runner_->ChooseTarget(target);
}

void Form::Load() {
  const std::string path = view_.ChooseFile();
  if (path.empty()) return;
  const FirmwareLoad load = setup_.load ? setup_.load(path, language_) : LoadFirmware(path, language_);
  auto log = [&] {
    for (const FirmwareLogLine& line : load.lines) AppendLog(line.text);
  };
  if (!load.opened) {
    log();
    return;
  }
  // What was read counts as loaded, also after a short read (the rest stays zero); a transfer
  // already running goes on with its own copy. Loaded before the preselection, which asks about
  // a damaged image.
  if (load.image) runner_->LoadImage(load.image, load.damaged);
  // A damaged image preselects nothing and leaves no earlier choice standing; a sound one
  // preselects the target its name suggests, as a click on that button would.
  if (load.damaged) {
    ShowChecked(Target::None);
    if (runner_->target() != Target::None) runner_->ChooseTarget(Target::None);
  } else if (load.suggested != SuggestedTarget::None) {
    const Target target = load.suggested == SuggestedTarget::Console ? Target::Console : Target::Furnace;
    if (target != checked_) ChooseTarget(target);
  }
  if (load.whole) {
    SetText(ControlId::TxD, "");
    ShowCounter("0");
    if (gauge_ != 0) {
      gauge_ = 0;
      view_.SetGauge(0);
    }
  }
  log();
  if (load.whole) {
    SetText(ControlId::TxD, Utf8Of(FirmwareViewText(load.image->data(), static_cast<uint32_t>(load.image->size()))));
  }
  // A sound image fixes the target; with a damaged one the user chooses and is asked.
  if (load.image && (load.damaged || load.whole)) {
    SetEnabled(ControlId::RadioButton1, load.damaged);
    SetEnabled(ControlId::RadioButton2, load.damaged);
  }
}

void Form::About() {
  Question q;
  q.kind = QuestionKind::About;
  q.text = AboutText(language_);
  q.caption = In(MenuTexts[7]);
  q.icon = BoxIcon::Information;
  q.buttons = {Answer::Ok};
  q.defaultAnswer = q.escapeAnswer = Answer::Ok;
  q.wholeLines = true;
  view_.Ask(q);
}

void Form::ShowError(const std::string& message) {
  Question q;
  q.kind = QuestionKind::Error;
  q.text = message;
  q.caption = caption_;
  q.icon = BoxIcon::Error;
  q.buttons = {Answer::Ok};
  q.defaultAnswer = q.escapeAnswer = Answer::Ok;
  view_.Ask(q);
}

void Form::SwitchLanguage(unsigned language) {
  if (language == language_) return;
  language_ = language;
  SetChecked(ControlId::Russian1, language_ == kRussian);
  SetChecked(ControlId::English1, language_ == kEnglish);
  view_.LanguageChanged(language_);
  UpdateTexts();
}

// The port box. The list is rebuilt with the ports that open now; that is no choice of the user.
// The probe sets nothing on a port: the link's own opening comes only with a choice.
void Form::PortListOpening() {
  view_.SetPortList(OpenablePorts(setup_.portCandidates, setup_.probePort, setup_.probePause));
}

void Form::PortEdited() {
  portEdited_ = true;
  portShowsPrompt_ = false;
}

// Enter tries the box's text, changed or not, so that a name that failed can be tried again once
// the adapter is plugged in; never the prompt.
void Form::PortEntered(const std::string& text) {
  if (!enabled(ControlId::ComboBox1) || portShowsPrompt_) return;
  TryPort(text);
}

// A choice from the list is tried at once, even of the name tried last.
void Form::PortChosen(const std::string& name) {
  if (!enabled(ControlId::ComboBox1)) return;
  portShowsPrompt_ = false;
  TryPort(name);
}

// Leaving the box tries a typed name once the typing is done, never at each keystroke (on the
// way to COM12 the prefix COM1 is a port too), and only text edited since the last attempt.
void Form::PortLeft(const std::string& text) {
  if (!enabled(ControlId::ComboBox1) || !portEdited_) return;
  TryPort(text);
}

void Form::TryPort(const std::string& name) {
  portEdited_ = false;
  shown_[ControlId::ComboBox1].text = name;
  runner_->ChoosePort(name);
  view_.FollowWaits();
}

bool Form::RequestClose() {
  if (closing_) return false;  // the question is open already
  if (runner_->CloseNeedsQuestion()) {
    Question q;
    q.kind = QuestionKind::Close;
    q.text = In(CancelTexts[0]);
    q.caption = In(FormTexts[8]);
    q.icon = BoxIcon::Question;
    q.buttons = {Answer::Ok, Answer::Cancel};
    q.defaultAnswer = Answer::Ok;
    q.escapeAnswer = Answer::Cancel;
    closing_ = true;
    const Answer answer = view_.Ask(q);
    closing_ = false;
    if (answer != Answer::Ok) return false;
  }
  // A late event or a change in the device list opens nothing any more.
  runner_->Close();
  view_.FollowWaits();
  return true;
}

KeyAction Form::OnKey(ControlId focused, const KeyChord& chord, bool portListOpen) const {
  // The menu's shortcuts act wherever the focus is, the port box included (Shift+Del cuts
  // there).
  if (const std::optional<ControlId> command = CommandForKey(chord)) return {KeyAction::Command, *command};
  const bool plain = !chord.ctrl && !chord.alt && !chord.shift;
  const ControlKind kind = Spec(focused).kind;
  if (chord.key == KeyChord::Escape && plain) {
    // Esc closes the port box's open list, and does nothing else in the main window.
    return {focused == ControlId::ComboBox1 && portListOpen ? KeyAction::Native : KeyAction::Swallow, focused};
  }
  if (chord.key == KeyChord::Enter && !chord.ctrl && !chord.alt) {
    if (kind == ControlKind::Button || kind == ControlKind::PictureButton) return {KeyAction::Command, focused};
    if (focused == ControlId::ComboBox1 && !portListOpen) return {KeyAction::Enter, focused};
  }
  return {KeyAction::Native, focused};
}

// ---------------------------------------------------------------------------------------------
// The loop

void Form::OnReady(WaitHandle handle) {
  // Only what the runner still waits for: an earlier call may have closed it.
  const Waits& waits = runner_->waits();
  const bool wanted = std::find(waits.readable.begin(), waits.readable.end(), handle) != waits.readable.end() ||
                      std::find(waits.writable.begin(), waits.writable.end(), handle) != waits.writable.end();
  if (wanted) runner_->OnReady(handle);
  view_.FollowWaits();
}

void Form::OnDeadline() {
  runner_->OnDeadline();
  view_.FollowWaits();
}

}  // namespace kw
