// The form model without a window: one table of what a user does and what the window then shows,
// asks and tries, on a fake clock with a port in memory. Both windows bind to this model, so each
// row holds for both.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "form/Form.h"
#include "support/FakeClock.h"
#include "support/FakeSerialPort.h"
#include "support/SessionOf.h"
#include "support/TempDir.h"
#include "text/Version.h"

namespace {

using kw::Answer;
using kw::ControlId;
using kw::QuestionKind;

// A window that shows what it is told and answers questions as the test scripts them.
struct FakeView final : kw::FormView {
  // Each setter only records what it was told; a test reads these maps to see what the window
  // would now show.
  void SetText(ControlId id, const std::string& t) override { text[id] = t; }
  void SetHint(ControlId id, const std::string& h) override { hint[id] = h; }
  void SetAccessibleName(ControlId id, const std::string& n) override { accessible[id] = n; }
  void SetEnabled(ControlId id, bool on) override { enabled[id] = on; }
  void SetChecked(ControlId id, bool on) override { checked[id] = on; }
  void SetGauge(unsigned p) override { gauge = p; }
  void SetCaption(const std::string& c) override { caption = c; }
  void AppendLog(const std::string& line) override { log.push_back(line); }
  void SetPortList(const std::vector<std::string>& names) override { ports = names; }
  // Scripted answers are used first-in, first-out. Once the deque is empty, every question gets
  // its own escapeAnswer, so a row that scripts nothing sees each question dismissed with Esc.
  Answer Ask(const kw::Question& q) override {
    asked.push_back(q);
    if (answers.empty()) return q.escapeAnswer;  // Esc
    const Answer a = answers.front();
    answers.pop_front();
    return a;
  }
  // Returns whatever LoadFile last stored, so the next activation of the load button reads that
  // file.
  std::string ChooseFile() override { return nextFile; }
  void CloseWindow() override { ++closeRequests; }
  void FollowWaits() override {}
  void TaskProgress(uint32_t done, uint32_t total, bool running) override { task.push_back({done, total, running}); }

  // These are std::map members, so reading a control that was never set inserts a default: an
  // empty string or false. A check for false therefore passes both when the form disabled the
  // control and when it never touched it.
  std::map<ControlId, std::string> text, hint, accessible;
  std::map<ControlId, bool> enabled, checked;
  unsigned gauge = 0;
  std::string caption;
  std::vector<std::string> log, ports;
  std::vector<kw::Question> asked;
  std::deque<Answer> answers;
  std::string nextFile;
  int closeRequests = 0;
  struct Task {
    uint32_t done, total;
    bool running;
  };
  std::vector<Task> task;  // what the task bar was told
};

// The model with its view, a clock and the ports it may open: "COM3" opens a port in memory,
// every other name fails.
struct Bench {
  // The form gets a fake clock, port openers that record each name in attempts, a no-op probe
  // pause and a fixed stamp. Start runs last, once all of these are in place.
  Bench() {
    kw::FormSetup setup;
    setup.runner.clock = &clock;
    // The form owns the opened port, but port keeps a raw pointer to it so tests can queue bytes
    // and inspect writes. Each successful open replaces the pointer, so after a reopen it names
    // the newest port.
    setup.runner.openPort = [this](const std::string& name) -> std::unique_ptr<kw::SerialPort> {
      attempts.push_back(name);
      // With portGone set, even "COM3" fails. This lets a row make an attempt fail and then
      // succeed under the same name.
      if (name != "COM3" || portGone) return nullptr;
      auto p = std::make_unique<FakeSerialPort>();
      port = p.get();
      return p;
    };
    setup.portCandidates = [] { return std::vector<std::string>{"COM3", "COM4"}; };
    // The list's probe: "COM3" opens unless it is gone.
    setup.probePort = [this](const std::string& name) -> std::unique_ptr<kw::PortProbe> {
      // Probes are recorded in the same attempts list as real opens. That is why opening the list
      // adds one entry per candidate before any choice is made.
      attempts.push_back(name);
      if (name != "COM3" || portGone) return nullptr;
      return std::make_unique<kw::PortProbe>();
    };
    // With no pause, probing the list finishes at once.
    setup.probePause = [] {};
    // The stamp is always the 8 characters "12:00:00", which is what Log strips.
    setup.stamp = [] { return std::string("12:00:00"); };
    form = std::make_unique<kw::Form>(view, std::move(setup));
    form->Start();
  }
  // Log lines without their stamp.
  std::vector<std::string> Log() const {
    std::vector<std::string> out;
    // substr(8) drops exactly the fixed stamp. A logged message therefore compares with its
    // leading space intact, as in " Данные успешно переданы".
    for (const std::string& l : view.log) out.push_back(l.substr(8));
    return out;
  }
  // Compares whole lines after the stamp; a line that only contains the text does not count.
  bool Logged(const std::string& line) const {
    for (const std::string& l : Log())
      if (l == line) return true;
    return false;
  }
  void LoadFile(const std::string& name, const std::string& contents) {
    const std::string path = dir.path().string() + "/" + name;
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before Activate reads it.
    std::ofstream(path, std::ios::binary) << contents;
    view.nextFile = path;
    // Button2 is the load button; its English caption is "Loading". Activating it asks the view
    // for a file, which returns nextFile.
    form->Activate(ControlId::Button2);
  }
  // The controller answers with status bytes.
  void Answer(std::initializer_list<uint8_t> bytes) {
    // ASSERT_NE in a void helper returns from Answer on failure. Without an open port, nothing is
    // queued and OnReady is not called.
    ASSERT_NE(port, nullptr);
    port->Queue(bytes);
    // The port in memory has no handle to wait on: it is read as if it had become readable.
    form->runner().OnReady(port->PollHandle());
  }
  // The line clock runs until every byte is out.
  void Drain() {
    // Each step advances the fake clock by 0.05 and fires the deadline. The loop stops as soon as
    // programming ends, or after 10000 steps, which is 500 fake seconds.
    for (int i = 0; i < 10000 && SessionOf(form->runner()).Programming(); ++i) {
      clock.t += 0.05;
      form->OnDeadline();
    }
  }
  // A sound furnace file on COM3, the v2.0 bootloader ready: programming may start.
  void ReadyFurnace() {
    // A sound file fixes the furnace target, as the row at 243 shows for a console file.
    LoadFile("furn_test.hex", kSound);
    form->PortEdited();
    form->PortEntered("COM3");
    // After this clear, view.enabled holds only what the form sets from here on. The assertion
    // below asks the form itself, not the view.
    view.enabled.clear();
    Answer({'1'});
    Answer({':'});
    ASSERT_TRUE(form->enabled(ControlId::Button1)) << ::testing::PrintToString(Log());
  }

  // In Intel HEX terms the first record's bytes 04+00+00+00+01+02+03+04 sum to 0x0E. Its checksum
  // is therefore F2, and kDamaged's F3 fails it. Each string is 32 characters: a 20-character data
  // line and a 12-character end line, newlines included.
  static inline const std::string kSound = ":0400000001020304F2\n:00000001FF\n";
  static inline const std::string kDamaged = ":0400000001020304F3\n:00000001FF\n";

  kwtest::TempDir dir;
  FakeClock clock;
  FakeView view;
  FakeSerialPort* port = nullptr;
  bool portGone = false;
  std::vector<std::string> attempts;
  std::unique_ptr<kw::Form> form;
};

// A row's act drives the bench; its check then reads the view, the form and the session.
struct Row {
  const char* what;
  std::function<void(Bench&)> act;
  std::function<void(Bench&)> check;
};

// Each row gets a bench of its own, so no row depends on another's port, file or answers.
const Row kRows[] = {
    {"the first state", [](Bench&) {},
     [](Bench& b) {
       EXPECT_EQ(b.view.caption, "Kilnwise");
       // Before anything happens the log holds exactly one line, the request to choose a port.
       EXPECT_EQ(b.Log(), std::vector<std::string>{" Выберите порт соединения!"});
       EXPECT_EQ(b.view.text[ControlId::TxD], "");
       // The counter reads -1 until a file is loaded (it reads 0 after a load, as at 247) and
       // counts sent bytes during a transfer.
       EXPECT_EQ(b.view.text[ControlId::StaticText1], "-1");
       EXPECT_FALSE(b.view.enabled[ControlId::Button1]);
       EXPECT_FALSE(b.view.enabled[ControlId::Programm1]);
       EXPECT_TRUE(b.view.enabled[ControlId::bbBR]);
       EXPECT_FALSE(b.view.enabled[ControlId::Reset1]);
       EXPECT_TRUE(b.view.checked[ControlId::Russian1]);
       EXPECT_FALSE(b.view.checked[ControlId::RadioButton1]);
       EXPECT_FALSE(b.view.checked[ControlId::RadioButton2]);
       // The port box shows the prompt with nothing chosen.
       EXPECT_EQ(b.view.text[ControlId::ComboBox1], "Выбор порта");
       // Starting the form probes and opens no port; names are tried only on user action.
       EXPECT_TRUE(b.attempts.empty());
       EXPECT_EQ(b.view.text[ControlId::Programm1], "Прошить");
       EXPECT_EQ(b.view.hint[ControlId::Button2], "Загрузить прошивку");
     }},
    {"the counter's value is part of what a screen reader reads",
     [](Bench& b) {
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       b.Drain();
     },
     [](Bench& b) {
       // 32 is kSound.size(). Once the drain is done, the counter has counted every character of
       // the file's text.
       EXPECT_EQ(b.view.text[ControlId::StaticText1], "32");
       EXPECT_EQ(b.view.accessible[ControlId::StaticText1], "Передано байт: 32");
       EXPECT_EQ(b.view.accessible[ControlId::CGauge], "Ход программирования");
     }},
    {"a name that failed can be tried again: Enter tries the box's text, changed or not",
     [](Bench& b) {
       // The first Enter fails because the port is gone. The second, with unchanged text, is tried
       // again and opens.
       b.portGone = true;
       b.form->PortEdited();
       b.form->PortEntered("COM3");
       b.portGone = false;  // the adapter is plugged in
       b.form->PortEntered("COM3");
     },
     [](Bench& b) {
       EXPECT_EQ(b.attempts, (std::vector<std::string>{"COM3", "COM3"}));
       EXPECT_TRUE(b.form->runner().SerialLinkOpen());
       // Once the link is open the port box is disabled, so no second port can be chosen.
       EXPECT_FALSE(b.view.enabled[ControlId::ComboBox1]);
     }},
    {"leaving the box tries a name only when it was edited since the last attempt",
     [](Bench& b) {
       // The prompt with no edit tries nothing. An edit followed by leaving tries "COM9" once (it
       // fails, being not "COM3"). Leaving again without a new edit tries nothing.
       b.form->PortLeft("Выбор порта");  // nothing typed
       b.form->PortEdited();
       b.form->PortLeft("COM9");
       b.form->PortLeft("COM9");  // the focus comes back and leaves again
     },
     [](Bench& b) { EXPECT_EQ(b.attempts, std::vector<std::string>{"COM9"}); }},
    {"Enter on the prompt tries nothing; every choice from the list tries",
     [](Bench& b) {
       b.form->PortEntered("Выбор порта");
       // Opening the list probes both candidates. "COM4" fails its probe, so only "COM3" is
       // offered. Choosing "COM4" anyway still makes one attempt per choice, even when it repeats.
       b.form->PortListOpening();
       b.form->PortChosen("COM4");
       b.form->PortChosen("COM4");
     },
     [](Bench& b) {
       EXPECT_EQ(b.view.ports, (std::vector<std::string>{"COM3"}));  // only the port that opens
       // The list's probe opened both once; then each choice is one attempt.
       EXPECT_EQ(b.attempts, (std::vector<std::string>{"COM3", "COM4", "COM4", "COM4"}));
     }},
    {"Esc on the damaged-file question answers No: no target is chosen",
     [](Bench& b) {
       b.LoadFile("furn_bad.hex", Bench::kDamaged);
       // No answer is scripted, so the question receives its escapeAnswer.
       b.form->TargetClicked(kw::Target::Furnace);  // the fake view answers with Esc
     },
     [](Bench& b) {
       ASSERT_EQ(b.view.asked.size(), 1u);
       EXPECT_EQ(b.view.asked[0].kind, QuestionKind::DamagedFile);
       // Esc and the default button both give No, so dismissing the question in either way keeps
       // the damaged file from choosing a target.
       EXPECT_EQ(b.view.asked[0].escapeAnswer, Answer::No);
       EXPECT_EQ(b.view.asked[0].defaultAnswer, Answer::No);
       EXPECT_FALSE(b.view.checked[ControlId::RadioButton2]);
       EXPECT_EQ(b.form->runner().target(), kw::Target::None);
     }},
    {"Yes on the damaged-file question chooses the target",
     [](Bench& b) {
       b.LoadFile("furn_bad.hex", Bench::kDamaged);
       // Only with Yes does the damaged file get a target. The buttons stay enabled, unlike with a
       // sound file.
       b.view.answers = {Answer::Yes};
       b.form->TargetClicked(kw::Target::Console);
     },
     [](Bench& b) {
       EXPECT_TRUE(b.view.checked[ControlId::RadioButton1]);
       EXPECT_TRUE(b.view.enabled[ControlId::RadioButton1]) << "a damaged file leaves the choice open";
       EXPECT_EQ(b.form->runner().target(), kw::Target::Console);
     }},
    {"a sound file preselects its target and fixes the choice",
     [](Bench& b) { b.LoadFile("cons_a.hex", Bench::kSound); },
     [](Bench& b) {
       EXPECT_TRUE(b.view.checked[ControlId::RadioButton1]);
       EXPECT_FALSE(b.view.enabled[ControlId::RadioButton1]);
       EXPECT_FALSE(b.view.enabled[ControlId::RadioButton2]);
       // Loading resets the counter from -1 to 0.
       EXPECT_EQ(b.view.text[ControlId::StaticText1], "0");
       // The file's text is shown verbatim, newlines included.
       EXPECT_EQ(b.view.text[ControlId::TxD], ":0400000001020304F2\n:00000001FF\n");
       EXPECT_TRUE(b.view.asked.empty());
     }},
    {"the error box's caption is the application's title, which a transfer's progress changes",
     [](Bench& b) {
       // Errors go through Ask, which is why asked records both messages and their captions.
       b.form->ShowError("first");
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       b.Drain();
       b.form->ShowError("second");
     },
     [](Bench& b) {
       ASSERT_EQ(b.view.asked.size(), 2u);
       EXPECT_EQ(b.view.asked[0].caption, "Kilnwise");
       EXPECT_EQ(b.view.asked[0].kind, QuestionKind::Error);
       // The caption carries the last progress, 100% after the drain, and a later error box takes
       // it unchanged.
       EXPECT_EQ(b.view.asked[1].caption, "Kilnwise: 100%");
       EXPECT_EQ(b.view.caption, "Kilnwise: 100%");
     }},
    {"a ')' that ends a transfer names the transfer's target, whatever was clicked meanwhile",
     [](Bench& b) {
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       // A small step and one deadline let the transfer begin before the target is clicked.
       b.clock.t += 0.01;
       b.form->OnDeadline();
       b.form->TargetClicked(kw::Target::Console);
       b.Drain();
       // The completion message follows the target the transfer started with (the furnace), not
       // the console clicked meanwhile.
       b.Answer({')'});
     },
     [](Bench& b) {
       EXPECT_TRUE(b.Logged(" Программирование печи завершено"));
       EXPECT_FALSE(b.Logged(" Программирование пульта завершено"));
     }},
    {"a ')' with no transfer names the checked target",
     [](Bench& b) {
       b.form->TargetClicked(kw::Target::Console);
       b.form->PortEntered("COM3");  // the prompt: no attempt
       b.form->PortEdited();
       b.form->PortEntered("COM3");
       // Both bytes arrive in one read: the announcement and then ')' with no transfer running.
       b.Answer({'1', ')'});
     },
     [](Bench& b) { EXPECT_TRUE(b.Logged(" Программирование пульта завершено")); }},
    // The paths the explorer (test_explore) found, each as a story of its own.
    {"an identification error acknowledges no entry: the next press waits for the bootloader's '/'",
     [](Bench& b) {
       b.LoadFile("furn_v3.hex", Bench::kSound);
       b.form->PortEdited();
       b.form->PortEntered("COM3");
       // The controller announces '3' and then sends the error byte 0x09 before any press of
       // Button1.
       b.Answer({'3', 0x09});
       b.port->writes.clear();
       b.form->Activate(ControlId::Button1);
     },
     [](Bench& b) {
       // Without an acknowledged entry, the press writes only these three bytes and no image. The
       // image follows once '/' arrives and the line drains.
       EXPECT_EQ(b.port->AllWritten(), (std::vector<uint8_t>{0x5A, 0xC3, 0x66})) << "the entry key alone";
       b.Answer({'/'});
       b.Drain();
       EXPECT_TRUE(b.Logged(" Данные успешно переданы"));
     }},
    {"a ')' before the line can have carried the last byte is no completion",
     [](Bench& b) {
       b.ReadyFurnace();
       // There is no drain, so the ')' arrives while bytes are still waiting for the line clock.
       b.form->Activate(ControlId::Button1);  // the whole image handed over at once
       b.Answer({')'});
     },
     [](Bench& b) {
       EXPECT_TRUE(b.Logged(" Загрузчик ответил ')' до конца прошивки"));
       EXPECT_FALSE(b.Logged(" Данные успешно переданы"));
       EXPECT_FALSE(b.Logged(" Программирование печи завершено"));
       // An early ')' is logged as its own message and is not recorded as completion.
       EXPECT_FALSE(SessionOf(b.form->runner()).completedAfterSending());
     }},
    {"a damaged file loaded once the controller is ready goes out only after Yes",
     [](Bench& b) {
       b.ReadyFurnace();
       b.port->writes.clear();
       // The new file replaces the loaded one while the port stays ready. Being damaged, it
       // disables Button1 until a target is confirmed.
       b.LoadFile("furn_bad.hex", Bench::kDamaged);
       b.form->Activate(ControlId::Button1);
     },
     [](Bench& b) {
       EXPECT_FALSE(b.view.enabled[ControlId::Button1]);
       EXPECT_TRUE(b.port->writes.empty());
       b.view.answers = {Answer::Yes};
       // Clicking the target asks the damaged-file question again; the scripted Yes confirms it.
       b.form->TargetClicked(kw::Target::Furnace);
       EXPECT_TRUE(b.view.enabled[ControlId::Button1]) << "the controller is still ready";
       b.form->Activate(ControlId::Button1);
       EXPECT_FALSE(b.port->writes.empty());
       // The running transfer reads its port: the bootloader's '.' stops it.
       EXPECT_TRUE(SessionOf(b.form->runner()).WantsSerialInput());
       // A '.' from the bootloader ends the running transfer.
       b.Answer({'.'});
       EXPECT_FALSE(SessionOf(b.form->runner()).transferring());
     }},
    {"after a failed transfer the window offers the file, the target and the reset again",
     [](Bench& b) {
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       // The byte 0x09 during a transfer ends it as failed, per the row's title.
       b.Answer({0x09});
     },
     [](Bench& b) {
       EXPECT_FALSE(SessionOf(b.form->runner()).transferring());
       for (ControlId id : {ControlId::Button2, ControlId::Open1, ControlId::RadioButton1, ControlId::RadioButton2,
                            ControlId::bbBR}) {
         // The control id is printed as a number to tell which control failed.
         EXPECT_TRUE(b.view.enabled[id]) << static_cast<int>(id);
       }
       // Programming stays disabled after a failure until the controller is ready again.
       EXPECT_FALSE(b.view.enabled[ControlId::Button1]);
     }},
    {"a port that stops answering is closed: the box is offered again and the port opens anew",
     [](Bench& b) {
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       // Marking the fake port as gone makes its next read fail; OnReady is called directly
       // because no real handle exists.
       b.port->gone = true;
       b.form->runner().OnReady(b.port->PollHandle());
     },
     [](Bench& b) {
       EXPECT_TRUE(b.Logged(" Данные не переданы. "));
       EXPECT_TRUE(b.Logged(" Порт не отвечает: выберите порт снова"));
       EXPECT_FALSE(b.form->runner().SerialLinkOpen());
       EXPECT_TRUE(b.view.enabled[ControlId::ComboBox1]);
       b.attempts.clear();
       // The box is enabled again and one choice reopens "COM3" through openPort.
       b.form->PortChosen("COM3");
       EXPECT_TRUE(b.form->runner().SerialLinkOpen());
       EXPECT_EQ(b.attempts, std::vector<std::string>{"COM3"});
     }},
    {"a controller that restarts during the entry wait ends it; its new announcement counts",
     [](Bench& b) {
       b.LoadFile("furn_v3.hex", Bench::kSound);
       b.form->PortEdited();
       b.form->PortEntered("COM3");
       b.Answer({'3'});
       b.form->Activate(ControlId::Button1);
       // A second '3' while waiting for entry counts as a restart and ends the transfer.
       b.Answer({'3'});  // restarted: it waits for its answer, not for an entry
     },
     [](Bench& b) {
       EXPECT_TRUE(b.Logged(" Контроллер перезапустился до конца прошивки"));
       EXPECT_FALSE(SessionOf(b.form->runner()).transferring());
       ASSERT_TRUE(b.view.enabled[ControlId::Button1]);
       b.port->writes.clear();
       b.form->Activate(ControlId::Button1);
       // The restart's announcement makes the controller ready again, so a new press starts with
       // the same three entry bytes.
       EXPECT_EQ(b.port->AllWritten(), (std::vector<uint8_t>{0x5A, 0xC3, 0x66}));
     }},
    {"the task bar shows the transfer's progress while it runs, and nothing once it has ended",
     [](Bench& b) {
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       b.Drain();
     },
     [](Bench& b) {
       // At least two updates are expected: the first with the transfer running and total equal to
       // the file's size, the last with it stopped.
       ASSERT_GE(b.view.task.size(), 2u);
       EXPECT_TRUE(b.view.task.front().running);
       EXPECT_EQ(b.view.task.front().total, Bench::kSound.size());
       EXPECT_FALSE(b.view.task.back().running);
     }},
    {"a click on a target button the window shows disabled chooses nothing",
     [](Bench& b) {
       b.LoadFile("furn_a.hex", Bench::kSound);  // fixes the furnace
       // The sound file has fixed the furnace, so this click on the console changes neither the
       // target nor the checks.
       b.form->TargetClicked(kw::Target::Console);
     },
     [](Bench& b) {
       EXPECT_EQ(b.form->runner().target(), kw::Target::Furnace);
       EXPECT_TRUE(b.view.checked[ControlId::RadioButton2]);
       EXPECT_FALSE(b.view.checked[ControlId::RadioButton1]);
     }},
    {"closing during a transfer asks, OK by Enter and Cancel by Esc; Cancel keeps it going",
     [](Bench& b) {
       b.ReadyFurnace();
       b.form->Activate(ControlId::Button1);
       // RequestClose returns false when the close is refused; the unscripted question receives
       // Cancel.
       EXPECT_FALSE(b.form->RequestClose());  // Esc
     },
     [](Bench& b) {
       ASSERT_EQ(b.view.asked.size(), 1u);
       EXPECT_EQ(b.view.asked[0].kind, QuestionKind::Close);
       EXPECT_EQ(b.view.asked[0].defaultAnswer, Answer::Ok);
       EXPECT_EQ(b.view.asked[0].escapeAnswer, Answer::Cancel);
       EXPECT_EQ(b.view.asked[0].caption, "Выход");
       // A refused close leaves both programming and the link running.
       EXPECT_TRUE(SessionOf(b.form->runner()).Programming());
       EXPECT_TRUE(b.form->runner().SerialLinkOpen());
     }},
    {"closing with nothing running asks nothing and closes the link",
     [](Bench& b) {
       b.form->PortEdited();
       b.form->PortEntered("COM3");
       // With no transfer, RequestClose returns true at once and closes the open link.
       EXPECT_TRUE(b.form->RequestClose());
     },
     [](Bench& b) {
       EXPECT_TRUE(b.view.asked.empty());
       EXPECT_FALSE(b.form->runner().SerialLinkOpen());
     }},
    {"a language switch changes every text, Programm1 to the table's entry, and the prompt",
     [](Bench& b) { b.form->Activate(ControlId::English1); },
     [](Bench& b) {
       EXPECT_EQ(b.view.text[ControlId::Programm1], "Programming");
       EXPECT_EQ(b.view.text[ControlId::Button2], "Loading");
       EXPECT_EQ(b.view.text[ControlId::File1], "File");
       EXPECT_EQ(b.view.text[ControlId::Language1], "Language");
       EXPECT_EQ(b.view.text[ControlId::ComboBox1], "COM-port set");
       EXPECT_EQ(b.view.hint[ControlId::ComboBox1], "Communication port setting");
       // The counter's accessible name follows the language too, still holding -1.
       EXPECT_EQ(b.view.accessible[ControlId::StaticText1], "Bytes sent: -1");
       EXPECT_EQ(b.view.accessible[ControlId::bbBR], "Reset controller");
       EXPECT_EQ(b.view.accessible[ControlId::Button1], "Programming");
       EXPECT_TRUE(b.view.checked[ControlId::English1]);
       EXPECT_FALSE(b.view.checked[ControlId::Russian1]);
     }},
    {"switching back shows the table's entry for Programm1, not its first caption",
     [](Bench& b) {
       b.form->Activate(ControlId::English1);
       b.form->Activate(ControlId::Russian1);
     },
     [](Bench& b) { EXPECT_EQ(b.view.text[ControlId::Programm1], "Прошивка"); }},
    {"an open port's name stays in the box across a switch, with its hint",
     [](Bench& b) {
       b.form->PortEdited();
       b.form->PortEntered("COM3");
       b.form->Activate(ControlId::English1);
     },
     [](Bench& b) {
       // The view was never told to change the box's text, so it still holds the first prompt; the
       // form keeps the open port's name itself.
       EXPECT_EQ(b.view.text[ControlId::ComboBox1], "Выбор порта") << "the box's own text is the window's";
       EXPECT_EQ(b.form->text(ControlId::ComboBox1), "COM3");
       // With a port open, the hint is not replaced by the English one set at 440.
       EXPECT_EQ(b.view.hint[ControlId::ComboBox1], "Выбор порта соединения");
     }},
    {"commands act only while enabled: Ctrl+P before a port is ready, Reset1 always nothing",
     [](Bench& b) {
       b.LoadFile("furn_test.hex", Bench::kSound);
       // No port is open, so Programm1 is disabled and starts nothing; Reset1 starts nothing here
       // either.
       b.form->Activate(ControlId::Programm1);
       b.form->Activate(ControlId::Reset1);
     },
     [](Bench& b) {
       EXPECT_FALSE(SessionOf(b.form->runner()).Programming());
       EXPECT_FALSE(b.Logged(" Начало передачи данных..."));
     }},
    {"Exit1 closes the window the way its close box does",
     [](Bench& b) { b.form->Activate(ControlId::Exit1); },
     [](Bench& b) { EXPECT_EQ(b.view.closeRequests, 1); }},
    {"About shows the program's text with its lines whole",
     [](Bench& b) { b.form->Activate(ControlId::About1); },
     [](Bench& b) {
       ASSERT_EQ(b.view.asked.size(), 1u);
       EXPECT_EQ(b.view.asked[0].kind, QuestionKind::About);
       EXPECT_EQ(b.view.asked[0].caption, "О программе");
       EXPECT_TRUE(b.view.asked[0].wholeLines);
       // The about text must contain the version string itself.
       EXPECT_NE(b.view.asked[0].text.find(kw::kVersion), std::string::npos);
     }},
};

// Each row builds its own bench, runs act and then check. SCOPED_TRACE adds the row's title to
// every failure inside it.
TEST(FormModel, Table) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    Bench b;
    row.act(b);
    row.check(b);
  }
}

// Which key does what where: the menu's shortcuts everywhere, the port box included (Shift+Del
// still cuts there); Esc does nothing in the main window but close the port box's open list;
// Enter presses a focused button and tries the port box's text.
TEST(FormModel, Keys) {
  using K = kw::KeyAction;
  using C = kw::KeyChord;
  // A case gives the focused control, the chord, whether the port box's list is open, and the
  // expected action paired with the control it applies to.
  struct Case {
    ControlId focused;
    C chord;
    bool listOpen;
    K expected;
  } cases[] = {
      {ControlId::ComboBox1, {U'X', true}, false, {K::Command, ControlId::Exit1}},
      {ControlId::ComboBox1, {U'x', true}, false, {K::Command, ControlId::Exit1}},
      {ControlId::Messages, {U'X', true}, false, {K::Command, ControlId::Exit1}},
      {ControlId::ComboBox1, {C::Delete, false, true}, false, {K::Native, ControlId::ComboBox1}},
      {ControlId::TxD, {U'O', true}, false, {K::Command, ControlId::Open1}},
      {ControlId::Button2, {U'P', true}, false, {K::Command, ControlId::Programm1}},
      {ControlId::bbBR, {U'R', true}, false, {K::Command, ControlId::Reset1}},
      {ControlId::TxD, {C::Escape}, false, {K::Swallow, ControlId::TxD}},
      {ControlId::Messages, {C::Escape}, false, {K::Swallow, ControlId::Messages}},
      {ControlId::ComboBox1, {C::Escape}, false, {K::Swallow, ControlId::ComboBox1}},
      {ControlId::ComboBox1, {C::Escape}, true, {K::Native, ControlId::ComboBox1}},
      {ControlId::Button1, {C::Enter}, false, {K::Command, ControlId::Button1}},
      {ControlId::bbBR, {C::Enter}, false, {K::Command, ControlId::bbBR}},
      {ControlId::ComboBox1, {C::Enter}, false, {K::Enter, ControlId::ComboBox1}},
      {ControlId::ComboBox1, {C::Enter}, true, {K::Native, ControlId::ComboBox1}},
      {ControlId::Messages, {C::Tab}, false, {K::Native, ControlId::Messages}},
      {ControlId::ComboBox1, {U'C'}, false, {K::Native, ControlId::ComboBox1}},
  };
  // One bench serves every case; each case calls only OnKey with its own inputs.
  Bench b;
  for (const Case& c : cases) {
    // The trace names the focused control and prints the chord's key as a number.
    SCOPED_TRACE(std::string(kw::Spec(c.focused).name) + " key " + std::to_string(c.chord.key));
    EXPECT_EQ(b.form->OnKey(c.focused, c.chord, c.listOpen), c.expected);
  }
}

// The layout at the four scales the Windows window meets (100, 125, 150 and 200 %): no two
// controls intersect unless they already do at 96 dpi (the target buttons over their frame, and
// the two buttons, which share a pixel row), and neighbours that touch at 96 dpi still touch.
TEST(FormModel, LayoutAtEveryScale) {
  // The comparisons are strict, so rectangles that only share an edge do not intersect. For
  // example, left 0 with right 10 against left 10 gives 10 < 10 false.
  auto intersect = [](const kw::Rect& a, const kw::Rect& b) {
    return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
  };
  // Edge to edge, along a common stretch.
  auto touch = [](const kw::Rect& a, const kw::Rect& b) {
    // rows means the spans overlap left to right, and columns means they overlap top to bottom.
    // Touching requires a shared edge plus real overlap along it, so corners meeting at one point
    // do not count.
    const bool rows = a.left < b.right() && b.left < a.right();
    const bool columns = a.top < b.bottom() && b.top < a.bottom();
    return (rows && (a.bottom() == b.top || b.bottom() == a.top)) ||
           (columns && (a.right() == b.left || b.right() == a.left));
  };
  std::vector<const kw::ControlSpec*> controls;
  // Menu headings and menu commands are left out, so only the window's other controls are
  // compared.
  for (const kw::ControlSpec& c : kw::Controls()) {
    if (c.kind != kw::ControlKind::MenuHeading && c.kind != kw::ControlKind::MenuCommand) controls.push_back(&c);
  }
  int touching = 0;
  for (unsigned dpi : {96u, 120u, 144u, 192u}) {
    // As the window opens, and widened by a third.
    for (int width : {kw::ScaleLength(kw::kClientWidth, dpi), kw::ScaleLength(kw::kClientWidth * 4 / 3, dpi)}) {
      for (size_t i = 0; i < controls.size(); ++i) {
        // Starting j at i + 1 compares each unordered pair once.
        for (size_t j = i + 1; j < controls.size(); ++j) {
          const kw::ControlSpec& a = *controls[i];
          const kw::ControlSpec& b = *controls[j];
          const kw::Rect ra = kw::LaidOut(a, dpi, width), rb = kw::LaidOut(b, dpi, width);
          SCOPED_TRACE(std::string(a.name) + " and " + b.name + " at " + std::to_string(dpi) + " dpi, " +
                       std::to_string(width) + " wide");
          // Pairs that already overlap at 96 dpi are exempt; every other pair must stay apart at
          // every scale and width.
          if (!intersect(a.at96, b.at96)) {
            EXPECT_FALSE(intersect(ra, rb));
          }
          if (touch(a.at96, b.at96)) {
            EXPECT_TRUE(touch(ra, rb));
            ++touching;
          }
        }
      }
    }
  }
  // Counting touching pairs across all scales shows that the touch check was exercised and did not
  // pass vacuously.
  EXPECT_GT(touching, 0);  // the label and the counter sit on the log
}

}  // namespace
