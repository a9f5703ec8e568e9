// A fresh main window per test, with message boxes and the file dialog answered by the test,
// the version record written to a temporary directory, and the links it works with handed in
// (a fake HID back end by default, so that no test looks at the machine's devices).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <deque>
#include <memory>
#include <ostream>

#include "FakeHidDevice.h"
#include "app/Application.h"
#include "app/TForm1.h"
#include "support/RunUntil.h"
#include "support/SessionOf.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KilnwiseApplication::Instance()->SetTitle(QStringLiteral("Kilnwise"));
    ASSERT_TRUE(dir.isValid());
    setup.versionRecordPath = dir.filePath(QStringLiteral("console_parameters.ini"));
    setup.messageBox = [this](const MessageBoxRequest& r) {
      boxes.push_back(r);
      if (answers.empty()) return QMessageBox::Ok;
      const auto a = answers.front();
      answers.pop_front();
      return a;
    };
    setup.openDialog = [this] { return nextFile; };
    KilnwiseApplication::Instance()->SetErrorBoxHook([this](const QString& text, const QString& caption) {
      boxes.push_back({text, caption, QMessageBox::Critical, QMessageBox::Ok});
    });
    setup.hidBackend = &hidBackend;
    setup.portCandidates = [] { return std::vector<std::string>{}; };
    setup.probePause = [] {};
    Customize(setup);
    form = std::make_unique<TForm1>(setup);
  }
  void TearDown() override {
    form.reset();
    KilnwiseApplication::Instance()->SetErrorBoxHook(nullptr);
  }
  // Tests change what the window works with here, before it is made.
  virtual void Customize(TForm1Setup&) {}

  QStringList LogLines() const {
    return form->Messages->toPlainText().split(QChar('\n'), Qt::SkipEmptyParts);
  }
  // The log lines without their time stamps (everything from the first blank on).
  QStringList LogTexts() const {
    QStringList out;
    for (const QString& l : LogLines()) out << l.mid(l.indexOf(QChar(' ')));
    return out;
  }
  void Load(const QString& path) {
    nextFile = path;
    form->Button2Click();
  }
  // Puts the window into a transfer that waits for the bootloader's entry acknowledgement: a
  // furnace's v3.0 bootloader over USB that never answers the entry sequence. Programming is
  // set, so closing asks first. ReleaseTransfer ends it with the bootloader's tab.
  void HoldTransfer() {
    if (SessionOf(form->runner()).Programming()) return;
    const std::string hex = ":0100000000FF\n:00000001FF\n";
    form->runner().LoadImage(std::make_shared<std::vector<uint8_t>>(hex.begin(), hex.end()), false);
    // A fresh choice of the furnace: the link is opened anew and the bootloader asked again.
    if (form->RadioButton2->isChecked()) form->RadioButton1->setChecked(true);
    form->RadioButton2->setChecked(true);
    if (!heldDevice) heldDevice = &hidBackend.Add();
    ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen(); })) << LogTexts().join('|').toStdString();
    heldDevice->QueueStatus('3');
    ASSERT_TRUE(RunUntil([&] { return SessionOf(form->runner()).programmingEnabled(); }))
        << LogTexts().join('|').toStdString();
    form->Button1Click();
    ASSERT_TRUE(SessionOf(form->runner()).Programming());
  }
  void ReleaseTransfer() {
    if (!SessionOf(form->runner()).Programming() || !heldDevice) return;
    heldDevice->QueueStatus(0x09);
    ASSERT_TRUE(RunUntil([&] { return !SessionOf(form->runner()).Programming(); }));
  }

  QTemporaryDir dir;
  kwsim::FakeHidBackend hidBackend;
  TForm1Setup setup;
  std::unique_ptr<TForm1> form;
  std::vector<MessageBoxRequest> boxes;
  std::deque<QMessageBox::StandardButton> answers;
  QString nextFile;
  kwsim::FakeHidDevice* heldDevice = nullptr;
};
