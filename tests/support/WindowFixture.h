// A fresh main window per test, with message boxes and the file dialog answered by the test,
// the version record written to a temporary directory, and the links it works with handed in
// (a fake HID back end by default, so that no test looks at the machine's devices).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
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

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KilnwiseApplication::Instance()->SetTitle(QStringLiteral("Kilnwise"));
    ASSERT_TRUE(dir.isValid());
    TForm1::VersionRecordPathOverride = dir.filePath(QStringLiteral("console_parameters.ini"));
    TForm1::MessageBoxHook = [this](const MessageBoxRequest& r) {
      boxes.push_back(r);
      if (answers.empty()) return QMessageBox::Ok;
      const auto a = answers.front();
      answers.pop_front();
      return a;
    };
    TForm1::OpenDialogHook = [this] { return nextFile; };
    setup.hidBackend = &hidBackend;
    setup.portCandidates = [] { return std::vector<std::string>{}; };
    setup.probePause = [] {};
    Customize(setup);
    form = std::make_unique<TForm1>(setup);
  }
  void TearDown() override {
    form.reset();
    TForm1::MessageBoxHook = nullptr;
    TForm1::OpenDialogHook = nullptr;
    TForm1::VersionRecordPathOverride.clear();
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

  QTemporaryDir dir;
  kwsim::FakeHidBackend hidBackend;
  TForm1Setup setup;
  std::unique_ptr<TForm1> form;
  std::vector<MessageBoxRequest> boxes;
  std::deque<QMessageBox::StandardButton> answers;
  QString nextFile;
};
