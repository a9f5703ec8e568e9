// The port choice of the main window on pseudo-terminals: the list built by a drop-down, and the
// attempts made as the user types.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "support/PtyPair.h"
#include "support/WindowFixture.h"
#include "text/Texts.h"

namespace {

class PortChoice : public WindowFixture {
 protected:
  void TearDown() override {
    kw::SetPortCandidateSource(nullptr);
    CloseSerialLink();
    WindowFixture::TearDown();
  }
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < form->ComboBox1->count(); ++i) items << form->ComboBox1->itemText(i);
    return items;
  }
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

  std::vector<std::string> free = {ptys[0]->slavePath(), ptys[1]->slavePath(), ptys[2]->slavePath()};
  // Ascending by pty number, as the user reads them.
  std::sort(free.begin(), free.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str() + a.rfind('/') + 1) < std::atoi(b.c_str() + b.rfind('/') + 1);
  });
  bool timerStopped = false;
  kw::SetPortCandidateSource([&] {
    timerStopped = !form->Timer2SearchHid->isActive();
    return std::vector<std::string>{free[2], "/tmp/kw-no-such-port", ptys[3]->slavePath(), free[0],
                                    free[1], free[0]};
  });
  const QString shown = form->ComboBox1->currentText();
  const qsizetype logBefore = LogLines().size();

  const auto start = std::chrono::steady_clock::now();
  form->ComboBox1DropDown();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  std::printf("three-port drop-down: %lld ms\n", static_cast<long long>(ms));
  RecordProperty("DropDownMs", static_cast<int>(ms));

  EXPECT_EQ(Items(), (QStringList{QString::fromStdString(free[0]), QString::fromStdString(free[1]),
                                  QString::fromStdString(free[2])}));
  EXPECT_GE(ms, 3 * kPortProbePauseMs);
  EXPECT_TRUE(timerStopped);
  EXPECT_TRUE(form->Timer2SearchHid->isActive());
  EXPECT_EQ(form->ComboBox1->currentText(), shown);
  EXPECT_EQ(LogLines().size(), logBefore);  // probing writes nothing and opens no link
  EXPECT_FALSE(ComOpen);
  EXPECT_EQ(ComHandle, nullptr);
  for (const std::string& path : free) EXPECT_NE(kw::OpenSerialPort(path), nullptr) << path;
  ::close(other);
}

// Opening the list through the box itself, with no ports: the list given with the form goes.
TEST_F(PortChoice, NoPortsLeaveAnEmptyList) {
  kw::SetPortCandidateSource([] { return std::vector<std::string>{}; });
  ASSERT_EQ(form->ComboBox1->count(), 16);
  form->ComboBox1->showPopup();
  form->ComboBox1->hidePopup();
  EXPECT_EQ(form->ComboBox1->count(), 0);
  EXPECT_TRUE(form->Timer2SearchHid->isActive());
}

// Typing makes one attempt per keystroke; the partial names fail, the whole one configures the
// port and ends the choosing.
TEST_F(PortChoice, TypingMakesOneAttemptPerKeystroke) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir[] = "/tmp/kw-form-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/ttyKW";  // no prefix of it is a device
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  Language = 1;

  QLineEdit* edit = form->ComboBox1->lineEdit();
  edit->setText(QString::fromStdString(dir) + QLatin1Char('/'));
  const qsizetype logBefore = LogLines().size();
  const QString typed = QStringLiteral("ttyKW");
  for (QChar c : typed) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &key);
  }

  const QStringList texts = LogTexts().mid(logBefore);
  ASSERT_EQ(texts.size(), 3 * typed.size());
  for (qsizetype i = 0; i < typed.size(); ++i) {
    const QString name = QString::fromStdString(dir) + QLatin1Char('/') + typed.left(i + 1);
    const bool last = i + 1 == typed.size();
    const int entries[3] = {last ? 1 : 0, last ? 3 : 2, last ? 5 : 4};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(texts[3 * i + k], QStringLiteral(" ") + name + Txt(PortStateTexts, entries[k]));
    }
  }
  EXPECT_TRUE(ComOpen);
  EXPECT_FALSE(form->ComboBox1->isEnabled());
  EXPECT_TRUE(form->bbBR->isEnabled());
  EXPECT_TRUE(form->Reset1->isEnabled());

  ::unlink(link.c_str());
  ::rmdir(dir);
}

TEST_F(PortChoice, FailedChoiceLeavesTheBoxOpenForAnotherTry) {
  const bool bbBR = form->bbBR->isEnabled();
  form->ComboBox1->setEditText(QStringLiteral("kw-no-such-port"));
  form->ComboBox1Change();
  EXPECT_FALSE(ComOpen);
  EXPECT_TRUE(form->ComboBox1->isEnabled());
  EXPECT_EQ(form->bbBR->isEnabled(), bbBR);
  EXPECT_FALSE(form->Reset1->isEnabled());
}

}  // namespace
