// The port choice of the main window on pseudo-terminals: the list built by a drop-down, the
// attempts made as the user types or chooses, and the one link a window has at a time.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "link/SerialPort.h"
#include "support/PtyPair.h"
#include "support/WindowFixture.h"

namespace {

// The port-state lines of an attempt, in English.
QStringList Failed(const QString& name) {
  return {QStringLiteral(" ") + name + QStringLiteral(" can't be open"),
          QStringLiteral(" ") + name + QStringLiteral(" status not specified"),
          QStringLiteral(" ") + name + QStringLiteral(" status not set")};
}
QStringList Opened(const QString& name) {
  return {QStringLiteral(" ") + name + QStringLiteral(" open"),
          QStringLiteral(" ") + name + QStringLiteral(" status specified"),
          QStringLiteral(" ") + name + QStringLiteral(" status set")};
}

// The window with the port list and the pause after each probe in the test's hands. Every open
// of a port (probe or link) and every pause is recorded in order.
class PortChoice : public WindowFixture {
 protected:
  void Customize(TForm1Setup& s) override {
    s.portCandidates = [this] { return candidates; };
    s.openPort = [this](const std::string& name) {
      std::unique_ptr<kw::SerialPort> port = kw::OpenSerialPort(name);
      trace.push_back((port ? "open " : "refused ") + name);
      return port;
    };
    s.probePort = [this](const std::string& name) {
      std::unique_ptr<kw::PortProbe> probe = kw::ProbeSerialPort(name);
      trace.push_back((probe ? "probe " : "refused ") + name);
      return probe;
    };
    s.probePause = [this] { trace.push_back("pause"); };
  }
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
    return items;
  }
  // Keys typed into the box's text field, as the user types them.
  void Type(const QString& text) {
    for (QChar c : text) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(form->ComboBox1->lineEdit(), &key);
    }
  }
  void PressReturn() {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(form->ComboBox1->lineEdit(), &key);
  }
  // The window on screen with the port box's text field holding the keyboard focus.
  void FocusTheBox() {
    form->show();
    form->activateWindow();
    ASSERT_TRUE(RunUntil([&] { return form->isActiveWindow(); }));
    form->ComboBox1->lineEdit()->setFocus();
    ASSERT_TRUE(RunUntil([&] { return form->ComboBox1->lineEdit()->hasFocus(); }));
  }

  std::vector<std::string> candidates;
  std::vector<std::string> trace;
};

TEST_F(PortChoice, DropDownListsThePortsThatOpenInOrder) {
  std::vector<std::unique_ptr<PtyPair>> ptys;
  for (int i = 0; i < 4; ++i) {
    ptys.push_back(std::make_unique<PtyPair>());
    ASSERT_TRUE(ptys.back()->ok());
  }
  // The last one is held by another program.
  const int other = ::open(ptys[3]->slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const std::string held = ptys[3]->slavePath();

  // Ascending by pty number, as the user reads them.
  const auto byNumber = [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + a.rfind('/') + 1) < std::atoi(b.c_str() + b.rfind('/') + 1);
  };
  std::vector<std::string> free = {ptys[0]->slavePath(), ptys[1]->slavePath(), ptys[2]->slavePath()};
  std::sort(free.begin(), free.end(), byNumber);
  candidates = {free[2], "/tmp/kw-no-such-port", held, free[0], free[1], free[0]};
  const QString shown = form->ComboBox1->currentText();
  const qsizetype logBefore = LogLines().size();

  form->ComboBox1DropDown();

  EXPECT_EQ(Items(), (QStringList{QString::fromStdString(free[0]), QString::fromStdString(free[1]),
                                  QString::fromStdString(free[2])}));
  // Each name probed once, in the list's order; a pause after each port that opened, before the
  // next probe.
  std::vector<std::string> expected;
  std::vector<std::string> order = {free[0], free[1], free[2], held};
  std::sort(order.begin(), order.end(), byNumber);
  order.push_back("/tmp/kw-no-such-port");  // "/dev/..." before "/tmp/..."
  for (const std::string& name : order) {
    const bool opens = std::find(free.begin(), free.end(), name) != free.end();
    expected.push_back((opens ? "probe " : "refused ") + name);
    if (opens) expected.push_back("pause");
  }
  EXPECT_EQ(trace, expected);
  EXPECT_EQ(form->ComboBox1->currentText(), shown);
  EXPECT_EQ(LogLines().size(), logBefore);  // probing writes nothing and opens no link
  EXPECT_FALSE(form->SerialLinkOpen());
  for (const std::string& path : free) EXPECT_NE(kw::OpenSerialPort(path), nullptr) << path;
  ::close(other);
}

// Opening the list through the box itself when no port is found, or none opens: the list given
// with the form goes, and nothing waits.
TEST_F(PortChoice, NoPortsLeaveAnEmptyList) {
  for (const auto& found : {std::vector<std::string>{},
                            std::vector<std::string>{"/tmp/kw-no-such-port", "kw-no-such-port"}}) {
    candidates = found;
    trace.clear();
    ASSERT_GT(form->ComboBox1->count(), 0);
    form->ComboBox1->showPopup();
    form->ComboBox1->hidePopup();
    EXPECT_EQ(form->ComboBox1->count(), 0);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "pause"), 0);
    EXPECT_TRUE(form->ComboBox1->isEnabled());
    form->ComboBox1->addItem(QStringLiteral("COM1"));
  }
}

// A typed name is tried when the typing is done: Return, or the box losing the focus. On the way
// to ttyKW12 the prefix ttyKW1 names a port too, and it is never opened; nor is the hint the box
// shows when the user leaves it without typing.
TEST_F(PortChoice, TypedNameIsTriedWhenTheTypingIsDone) {
  PtyPair first, second;
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  char dir[] = "/tmp/kw-form-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string prefix = std::string(dir) + "/ttyKW1", whole = std::string(dir) + "/ttyKW12";
  ASSERT_EQ(::symlink(first.slavePath().c_str(), prefix.c_str()), 0);
  ASSERT_EQ(::symlink(second.slavePath().c_str(), whole.c_str()), 0);

  for (const bool byReturn : {true, false}) {
    SCOPED_TRACE(byReturn ? "Return" : "focus lost");
    form = std::make_unique<TForm1>(setup);
    form->English1Click();
    FocusTheBox();
    // Into the box and out again without typing: the hint is no port name.
    form->TxD->setFocus();
    ASSERT_TRUE(RunUntil([&] { return form->TxD->hasFocus(); }));
    form->ComboBox1->lineEdit()->setFocus();
    ASSERT_TRUE(RunUntil([&] { return form->ComboBox1->lineEdit()->hasFocus(); }));
    form->ComboBox1->lineEdit()->setText(QString::fromStdString(dir) + QLatin1Char('/'));
    const qsizetype logBefore = LogLines().size();
    trace.clear();

    Type(QStringLiteral("ttyKW12"));
    RunUntil([] { return false; }, 50);
    EXPECT_TRUE(trace.empty()) << "tried while typing: " << trace.front();
    EXPECT_EQ(LogLines().size(), logBefore);

    if (byReturn) {
      PressReturn();
    } else {
      form->TxD->setFocus();
    }
    ASSERT_TRUE(RunUntil([&] { return form->SerialLinkOpen(); }));
    EXPECT_EQ(trace, std::vector<std::string>{"open " + whole});
    EXPECT_EQ(LogTexts().mid(logBefore), Opened(QString::fromStdString(whole)));
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    EXPECT_TRUE(form->bbBR->isEnabled());
    EXPECT_TRUE(form->Reset1->isEnabled());
  }
  form.reset();  // the port before its link
  ::unlink(whole.c_str());
  ::unlink(prefix.c_str());
  ::rmdir(dir);
}

// A failed choice leaves the box open, and the same port can be tried again: once its holder has
// let it go, choosing it from the list opens it.
TEST_F(PortChoice, FailedChoiceLeavesTheBoxOpenForAnotherTry) {
  form->English1Click();
  const bool bbBR = form->bbBR->isEnabled();
  form->ComboBox1->setEditText(QStringLiteral("kw-no-such-port"));
  form->ComboBox1Change();
  EXPECT_EQ(LogTexts().mid(LogLines().size() - 3), Failed(QStringLiteral("kw-no-such-port")));
  EXPECT_FALSE(form->SerialLinkOpen());
  EXPECT_TRUE(form->ComboBox1->isEnabled());
  EXPECT_EQ(form->bbBR->isEnabled(), bbBR);
  EXPECT_FALSE(form->Reset1->isEnabled());

  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const QString name = QString::fromStdString(pty.slavePath());
  candidates = {pty.slavePath()};
  form->ComboBox1DropDown();
  ASSERT_EQ(Items(), QStringList{name});
  // Another program takes the port between the listing and the choice.
  const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  const qsizetype before = LogLines().size();
  form->ComboBox1->setCurrentIndex(0);
  emit form->ComboBox1->activated(0);
  EXPECT_EQ(LogTexts().mid(before), Failed(name));
  EXPECT_TRUE(form->ComboBox1->isEnabled());

  // Let go: the user opens the list again and chooses the same port.
  ::close(other);
  form->ComboBox1->showPopup();
  form->ComboBox1->hidePopup();
  ASSERT_EQ(Items(), QStringList{name});
  const qsizetype again = LogLines().size();
  emit form->ComboBox1->activated(form->ComboBox1->findText(name));
  EXPECT_EQ(LogTexts().mid(again), Opened(name)) << "the same port was not tried again";
  EXPECT_TRUE(form->SerialLinkOpen());
  EXPECT_FALSE(form->ComboBox1->isEnabled());
}

// A typed name that the list also offers: Return finishes the typing and chooses the listed entry
// as well, and the text field loses the focus (the successful attempt disables the box, which
// takes the focus away). One choice, one attempt.
TEST_F(PortChoice, TypedNameOfAListedPortIsOpenedOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const QString name = QString::fromStdString(pty.slavePath());
  candidates = {pty.slavePath()};
  form->English1Click();
  form->ComboBox1DropDown();
  ASSERT_EQ(Items(), QStringList{name});
  FocusTheBox();

  form->ComboBox1->lineEdit()->setText(name.chopped(1));
  const qsizetype before = LogLines().size();
  trace.clear();
  Type(name.right(1));
  PressReturn();
  RunUntil([] { return false; }, 100);  // whatever the focus change posts

  EXPECT_EQ(LogTexts().mid(before), Opened(name));
  EXPECT_EQ(trace, std::vector<std::string>{"open " + pty.slavePath()});
  EXPECT_TRUE(form->SerialLinkOpen());
  EXPECT_FALSE(form->ComboBox1->isEnabled());
  EXPECT_FALSE(form->ComboBox1->lineEdit()->hasFocus());
}

// The same when the attempt fails (the port was taken after the listing): the box keeps the
// focus, and Return, which chooses the listed entry, makes no second attempt for the same text.
TEST_F(PortChoice, TypedNameOfAListedPortThatFailsIsTriedOnce) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const QString name = QString::fromStdString(pty.slavePath());
  candidates = {pty.slavePath()};
  form->English1Click();
  form->ComboBox1DropDown();
  ASSERT_EQ(Items(), QStringList{name});
  const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  FocusTheBox();

  form->ComboBox1->lineEdit()->setText(name.chopped(1));
  const qsizetype before = LogLines().size();
  Type(name.right(1));
  PressReturn();
  RunUntil([] { return false; }, 100);
  EXPECT_EQ(LogTexts().mid(before), Failed(name));
  EXPECT_EQ(form->ComboBox1->currentIndex(), 0) << "Return did not choose the listed entry";
  EXPECT_TRUE(form->ComboBox1->isEnabled());
  ::close(other);
}

// Never two links: a HID link keeps the port box from opening a port, and an open port keeps
// HID discovery from taking a device.
TEST_F(PortChoice, HidLinkKeepsThePortClosed) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  hidBackend.Add();
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); }));
  EXPECT_FALSE(form->ComboBox1->isEnabled());

  const qsizetype before = LogLines().size();
  trace.clear();
  form->ComboBox1->setEditText(QString::fromStdString(pty.slavePath()));
  form->ComboBox1Change();  // a change that was already on its way
  EXPECT_FALSE(form->SerialLinkOpen());
  EXPECT_TRUE(trace.empty()) << "a port was opened";
  EXPECT_EQ(LogLines().size(), before);
  EXPECT_NE(kw::OpenSerialPort(pty.slavePath()), nullptr);
  EXPECT_TRUE(form->HidLinkOpen());
}

TEST_F(PortChoice, OpenPortKeepsHidDiscoveryOut) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  RunUntil([] { return false; }, 50);  // the discovery at start finds nothing
  form->ComboBox1->setEditText(QString::fromStdString(pty.slavePath()));
  form->ComboBox1Change();
  ASSERT_TRUE(form->SerialLinkOpen());

  hidBackend.Add();
  form->runner().OnDeadline();
  RunUntil([] { return false; }, 100);  // the back end's change notice, too
  EXPECT_FALSE(form->HidLinkOpen());
  EXPECT_TRUE(form->SerialLinkOpen());
}

// A name that failed can be tried again: the adapter is plugged in and the same name typed again
// (or Return pressed again) tries it once more; leaving the box untouched tries nothing.
TEST_F(PortChoice, FailedNameIsTriedAgainOnReturn) {
  FocusTheBox();
  const std::string name = "/dev/kw-no-such-port";
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    if (attempt < 3) {
      form->ComboBox1->lineEdit()->selectAll();
      Type(QString::fromStdString(name));
    }
    PressReturn();
    RunUntil([] { return false; }, 20);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "refused " + name), attempt);
  }
  form->Button2->setFocus();  // nothing typed since the last attempt
  RunUntil([] { return false; }, 20);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "refused " + name), 3);
}

// The menu's shortcuts act wherever the focus is: Ctrl+X in the port box's text field is Exit,
// not the field's own cut, which Shift+Del still does.
TEST_F(PortChoice, CtrlXInThePortBoxExits) {
  FocusTheBox();
  QLineEdit* edit = form->ComboBox1->lineEdit();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(edit->text(), QString()) << "Shift+Del cuts";
  EXPECT_TRUE(form->isVisible());
  QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
  EXPECT_TRUE(RunUntil([&] { return !form->isVisible(); }, 2000)) << "Ctrl+X did not close the window";
}

}  // namespace
