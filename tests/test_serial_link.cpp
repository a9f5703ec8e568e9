// The serial link on pseudo-terminals: the three steps of opening with their log lines, traffic
// through ComHandle, and what is left behind by failed attempts.
#include <gtest/gtest.h>

#include <QStringList>
#include <chrono>
#include <cstdlib>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "app/LinkState.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "support/PtyPair.h"
#include "text/AppendLog.h"
#include "text/Texts.h"

namespace {

using namespace std::chrono_literals;

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseSerialLink();
    ResetLinkState();
    SetSerialPortOpener(nullptr);
    SetLogSink([this](const QString& line) { lines.push_back(line); });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    SetSerialPortOpener(nullptr);
    CloseSerialLink();
    ResetLinkState();
  }
  // The log lines since the last call, each checked to carry a time stamp and a text.
  QStringList TakeTexts() {
    QStringList texts;
    for (const QString& line : lines) {
      const qsizetype blank = line.indexOf(QLatin1Char(' '));
      EXPECT_GT(blank, 0) << line.toStdString();
      texts.push_back(line.mid(blank));
    }
    lines.clear();
    return texts;
  }
  static QStringList Expected(const QString& name, std::initializer_list<int> entries) {
    QStringList texts;
    for (int e : entries) texts.push_back(QStringLiteral(" ") + name + Txt(PortStateTexts, e));
    return texts;
  }
  QStringList lines;
};

// The time stamp may itself contain blanks (" AM"); compare the lines' ends.
void ExpectLog(const QStringList& lines, const QStringList& expected) {
  ASSERT_EQ(lines.size(), expected.size()) << lines.join(QLatin1Char('|')).toStdString();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].endsWith(expected[i]))
        << lines[i].toStdString() << " / " << expected[i].toStdString();
  }
}

TEST_F(SerialLinkTest, OpensAndConfiguresInEitherLanguage) {
  struct Case {
    uint8_t language;
    const char16_t* open;
    const char16_t* specified;
    const char16_t* set;
  };
  const Case cases[] = {
      {0, u" открыт", u" определено состояние", u" настроен"},
      {1, u" open", u" status specified", u" status set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const QString name = QString::fromStdString(pty.slavePath());
    termios found{};
    ASSERT_EQ(::tcgetattr(pty.master(), &found), 0);
    Language = c.language;
    ComOpen = false;
    lines.clear();

    EXPECT_TRUE(OpenSerialLink(name));
    EXPECT_TRUE(ComOpen);
    ASSERT_NE(ComHandle, nullptr);
    EXPECT_EQ(ComHandle->Path(), pty.slavePath());
    const QStringList expected = {QStringLiteral(" ") + name + QString::fromUtf16(c.open),
                                  QStringLiteral(" ") + name + QString::fromUtf16(c.specified),
                                  QStringLiteral(" ") + name + QString::fromUtf16(c.set)};
    ExpectLog(lines, expected);

    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ(::cfgetispeed(&t), B9600);
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8 | CSTOPB));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | PARMRK), 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    CloseSerialLink();
    // Closed: the port has the settings it had before.
    ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), ::cfgetospeed(&found));
    EXPECT_EQ(t.c_cflag, found.c_cflag);
    EXPECT_EQ(t.c_iflag, found.c_iflag);
  }
}

// Names that do not open: the later steps fail too, nothing is held, traffic fails.
TEST_F(SerialLinkTest, FailedOpenLogsAllThreeFailures) {
  PtyPair held, shells;
  ASSERT_TRUE(held.ok() && shells.ok());
  const auto holder = kw::OpenSerialPort(held.slavePath());
  ASSERT_NE(holder, nullptr);
  const SessionLeader shell(shells.slavePath());  // someone's terminal: never taken, never touched
  ASSERT_TRUE(shell.started());
  termios before{};
  ASSERT_EQ(::tcgetattr(shells.master(), &before), 0);
  const QString names[] = {QStringLiteral("t"), QStringLiteral("tty"),
                           QStringLiteral("kw-no-such-port"), QString::fromStdString(held.slavePath()),
                           QString::fromStdString(shells.slavePath())};
  for (uint8_t language : {0, 1}) {
    Language = language;
    for (const QString& name : names) {
      SCOPED_TRACE(name.toStdString());
      lines.clear();
      EXPECT_FALSE(OpenSerialLink(name));
      EXPECT_FALSE(ComOpen);
      EXPECT_EQ(ComHandle, nullptr);
      ExpectLog(lines, Expected(name, {0, 2, 4}));
    }
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(shells.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  uint32_t n = 7;
  uint8_t buf[4] = {};
  EXPECT_FALSE(ComBytesWaiting(n));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(ComReceive(buf, 3, n));
  uint32_t written = 9;
  EXPECT_FALSE(ComSend(buf, 3, &written));
  EXPECT_EQ(written, 0u);
}

// A port name with control characters: shown escaped, so that it can neither break the line nor
// reach a terminal as an escape sequence; the port itself is opened under its real name.
TEST_F(SerialLinkTest, ControlCharactersInThePortNameAreShownEscaped) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir[] = "/tmp/kw-link-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string link = std::string(dir) + "/port\x1b[2J\r12:00:00 ok";
  ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
  Language = 1;
  lines.clear();
  EXPECT_TRUE(OpenSerialLink(QString::fromStdString(link)));
  const QString shown = QString::fromLatin1(dir) + QStringLiteral("/port\\x1b[2J\\r12:00:00 ok");
  ExpectLog(lines, {" " + shown + " open", " " + shown + " status specified", " " + shown + " status set"});
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains(QChar(0x1b)) || line.contains(QChar('\r'))) << line.toStdString();
  }
  CloseSerialLink();
  ::unlink(link.c_str());
  ::rmdir(dir);
}

// A port that opens but refuses its settings, as a driver may.
class SettingsRefused : public kw::SerialPort {
 public:
  explicit SettingsRefused(std::unique_ptr<kw::SerialPort> real) : real_(std::move(real)) {}
  bool Purge() override { return real_->Purge(); }
  bool GetState(kw::LineSettings& out) override { return real_->GetState(out); }
  bool SetState(const kw::LineSettings&) override { return false; }
  bool BytesWaiting(uint32_t& count) override { return real_->BytesWaiting(count); }
  bool Read(uint8_t* buf, uint32_t count, uint32_t& got) override { return real_->Read(buf, count, got); }
  bool Write(const uint8_t* buf, uint32_t count, uint32_t& written) override {
    return real_->Write(buf, count, written);
  }
  void CancelIo() override { real_->CancelIo(); }
  std::string Path() const override { return real_->Path(); }

 private:
  std::unique_ptr<kw::SerialPort> real_;
};

TEST_F(SerialLinkTest, RefusedSettingsReleaseThePortForAnotherTry) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const QString name = QString::fromStdString(pty.slavePath());
  SetSerialPortOpener([](const std::string& n) -> std::unique_ptr<kw::SerialPort> {
    auto real = kw::OpenSerialPort(n);
    if (!real) return nullptr;
    return std::make_unique<SettingsRefused>(std::move(real));
  });

  EXPECT_FALSE(OpenSerialLink(name));
  ExpectLog(lines, Expected(name, {1, 3, 4}));
  lines.clear();
  EXPECT_FALSE(ComOpen);
  EXPECT_EQ(ComHandle, nullptr);

  // The same port again: it opens, because the refused attempt let go of it.
  SetSerialPortOpener(nullptr);
  EXPECT_TRUE(OpenSerialLink(name));
  ExpectLog(lines, Expected(name, {1, 3, 5}));
  EXPECT_TRUE(ComOpen);
}

// Each attempt replaces the port of the one before and lets go of it.
TEST_F(SerialLinkTest, NewAttemptReleasesTheEarlierPort) {
  PtyPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(OpenSerialLink(QString::fromStdString(first.slavePath())));
  ASSERT_TRUE(OpenSerialLink(QString::fromStdString(second.slavePath())));
  ASSERT_NE(ComHandle, nullptr);
  EXPECT_EQ(ComHandle->Path(), second.slavePath());
  EXPECT_NE(kw::OpenSerialPort(first.slavePath()), nullptr);
  EXPECT_EQ(kw::OpenSerialPort(second.slavePath()), nullptr);

  // Window close: the port is let go, ComOpen stays as it was.
  CloseSerialLink();
  EXPECT_EQ(ComHandle, nullptr);
  EXPECT_TRUE(ComOpen);
  EXPECT_NE(kw::OpenSerialPort(second.slavePath()), nullptr);
}

TEST_F(SerialLinkTest, TrafficThroughComHandle) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(OpenSerialLink(QString::fromStdString(pty.slavePath())));

  const std::vector<uint8_t> status = {'1', 0x00, '\r', '\n', 0x13};
  ASSERT_TRUE(pty.WriteMaster(status));
  uint32_t n = 0;
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (ComBytesWaiting(n) && n < status.size() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(n, status.size());
  std::vector<uint8_t> buf(n + 1, 0);
  uint32_t got = 0;
  ASSERT_TRUE(ComReceive(buf.data(), n, got));
  ASSERT_EQ(got, n);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + got), status);
  EXPECT_EQ(buf[n], 0);

  uint32_t written = 0;
  ASSERT_TRUE(ComSend(ResetCommand, 5, &written));
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(pty.ReadMaster(5), std::vector<uint8_t>(ResetCommand, ResetCommand + 5));

  // The adapter is pulled: sending fails, nothing is received, nothing crashes.
  pty.CloseMaster();
  EXPECT_FALSE(ComSend(ResetCommand, 5));
  const bool waiting = ComBytesWaiting(n);
  EXPECT_TRUE(!waiting || n == 0);
}

}  // namespace
