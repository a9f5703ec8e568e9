// The transfer and the poll against links the test controls: a serial port in memory and the
// fake HID device. Block boundaries, progress, cancellation, failed writes, report layout.
#include <QAction>
#include <QGuiApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>

#include "FakeHidDevice.h"
#include "boot/Entry.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "support/FakeSerialPort.h"
#include "support/HexImage.h"
#include "support/WindowFixture.h"

namespace {

struct Progress {
  QString counter;
  int gauge;
  QString title;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << p.counter.toStdString() << "/" << p.gauge << "/" << p.title.toStdString();
}

// A sound Intel HEX file of exactly `size` bytes, so that the load preselects the target.
QByteArray Image(int size) { return HexImageOfSize(size); }

}  // namespace

class TransferTest : public WindowFixture {
 protected:
  void LoadImage(int size, const char* name = "furn_x.hex") {
    image = Image(size);
    QFile f(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();
    Load(f.fileName());
    ASSERT_EQ(ImageSize, static_cast<uint32_t>(size));
  }
  Progress Shown() const {
    return {form->StaticText1->text(), form->CGauge->value(), form->windowTitle()};
  }
  bool SixControlsDisabled() const {
    return !form->Button1->isEnabled() && !form->Programm1->isEnabled() &&
           !form->Button2->isEnabled() && !form->bbBR->isEnabled() && !form->Reset1->isEnabled() &&
           !form->Open1->isEnabled();
  }
  void TearDown() override {
    CloseHidLink(HidCloseVariant::WindowClose);
    WaitForHidReaders(2000);
    kw::SetHidBackend(nullptr);
    WindowFixture::TearDown();
  }

  QByteArray image;
  FakeSerialPort port;
};

TEST_F(TransferTest, SerialBlockBoundariesAndProgress) {
  struct Case {
    int size;
    std::vector<size_t> writes;
    std::vector<Progress> progress;  // shown after every write
  } cases[] = {
      {500, {500}, {{"500", 100, "Kilnwise: 100%"}}},
      {501, {500, 1}, {{"0", 0, "Kilnwise: 0%"}, {"501", 100, "Kilnwise: 100%"}}},
      {1000, {500, 500}, {{"0", 0, "Kilnwise: 0%"}, {"1000", 100, "Kilnwise: 100%"}}},
      {1001, {500, 500, 1},
       {{"0", 0, "Kilnwise: 0%"}, {"500", 49, "Kilnwise: 49%"}, {"1001", 100, "Kilnwise: 100%"}}},
      {1200, {500, 500, 200},
       {{"0", 0, "Kilnwise: 0%"}, {"500", 41, "Kilnwise: 41%"}, {"1200", 100, "Kilnwise: 100%"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    LoadImage(c.size);
    FakeSerialPort p;
    p.Attach();
    std::vector<Progress> seen;
    // The progress of a block is on show when the next write begins.
    p.onWrite = [&](FakeSerialPort&) { seen.push_back(Shown()); };
    form->Button1Click();
    seen.push_back(Shown());
    seen.erase(seen.begin());
    std::vector<size_t> sizes;
    for (const auto& w : p.writes) sizes.push_back(w.size());
    EXPECT_EQ(sizes, c.writes);
    EXPECT_EQ(seen, c.progress);
    EXPECT_EQ(p.AllWritten(), std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_EQ(LogTexts().mid(LogTexts().size() - 2),
              (QStringList{" Начало передачи данных...", " Данные успешно переданы"}));
    EXPECT_FALSE(Programming);
    EXPECT_TRUE(SixControlsDisabled());
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Kilnwise: 100%"));
    ComHandle = nullptr;
    ComOpen = false;
  }
}

TEST_F(TransferTest, NothingLoadedOnlyLogs) {
  port.Attach();
  form->Button1->setEnabled(true);
  form->Button1Click();
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Необходимо загрузить HEX файл"));
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_FALSE(Programming);
  EXPECT_TRUE(port.writes.empty());
}

TEST_F(TransferTest, NoLinkOpenSendsNothingAndClaimsNothing) {
  LoadImage(700);
  form->Button1Click();
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Начало передачи данных..."));
  EXPECT_FALSE(Programming);
  EXPECT_TRUE(SixControlsDisabled());
}

// '.', a failed write, and a confirmed close all stop the blocks; none of them ends in a
// success line. A refused close lets the transfer finish.
TEST_F(TransferTest, SerialTransferStopsEarly) {
  enum class Stop { CrcError, WriteFails, PortGone, CloseOk, CloseCancel };
  struct Case {
    const char* name;
    Stop stop;
    size_t writesExpected;
    QStringList tail;
  } cases[] = {
      {"crc", Stop::CrcError, 2, {" Начало передачи данных...", " Ошибка CRC! Перевключить питание"}},
      {"write fails", Stop::WriteFails, 2, {" Начало передачи данных...", " Данные не переданы. "}},
      {"port gone", Stop::PortGone, 2, {" Начало передачи данных...", " Данные не переданы. "}},
      {"close ok", Stop::CloseOk, 2, {" Начало передачи данных..."}},
      {"close cancel", Stop::CloseCancel, 6, {" Начало передачи данных...", " Данные успешно переданы"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form = std::make_unique<TForm1>();
    LoadImage(2800);
    FakeSerialPort p;
    p.Attach();
    boxes.clear();
    answers = {c.stop == Stop::CloseOk ? QMessageBox::Ok : QMessageBox::Cancel};
    form->show();
    switch (c.stop) {
      case Stop::CrcError:
        p.onWrite = [](FakeSerialPort& self) {
          if (self.writes.size() != 2) return;
          self.Queue({'.'});
          QThread::usleep(3000);  // the poll timer is due when the block's events are processed
        };
        break;
      case Stop::WriteFails: p.failFromWrite = 2; break;
      case Stop::PortGone:
        p.onWrite = [](FakeSerialPort& self) {
          if (self.writes.size() == 1) self.gone = true;
        };
        break;
      case Stop::CloseOk:
      case Stop::CloseCancel:
        p.onWrite = [&](FakeSerialPort& self) {
          if (self.writes.size() == 2) QTimer::singleShot(0, form.get(), [&] { form->close(); });
        };
        break;
    }
    form->Button1Click();
    // Let a CRC error sent with the last block reach the log as well.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(p.writes.size() + p.failedWrites, c.writesExpected);
    EXPECT_EQ(LogTexts().mid(3), c.tail);  // after the start, load and check lines
    EXPECT_FALSE(Programming);
    EXPECT_TRUE(SixControlsDisabled());
    if (c.stop == Stop::CloseOk) {
      EXPECT_EQ(form->ImageBytes(), nullptr);
    }
    if (c.stop == Stop::CloseCancel) {
      EXPECT_TRUE(form->isVisible());
    }
    ComHandle = nullptr;
    ComOpen = false;
  }
}

// v3/v4: the entry sequence goes out first and the blocks wait for '/'; a tab or a close ends
// the wait without sending anything.
TEST_F(TransferTest, EntryWaitBeforeTheBlocks) {
  enum class Answer { Acknowledge, IdentifyError, CloseOk, EarlierAcknowledge };
  struct Case {
    const char* name;
    bool console;
    Answer answer;
    bool imageSent;
  } cases[] = {
      {"console ack", true, Answer::Acknowledge, true},
      {"furnace ack", false, Answer::Acknowledge, true},
      {"tab", true, Answer::IdentifyError, false},
      {"close", false, Answer::CloseOk, false},
      {"ack left from before", false, Answer::EarlierAcknowledge, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form = std::make_unique<TForm1>();
    LoadImage(600, c.console ? "cons.hex" : "furn.hex");
    FakeSerialPort p;
    p.Attach();
    BootloaderV3 = true;
    EntryAcknowledged = c.answer == Answer::EarlierAcknowledge;
    answers = {QMessageBox::Ok};
    form->show();
    p.onWrite = [&](FakeSerialPort& self) {
      if (self.writes.size() != 3 || c.answer == Answer::EarlierAcknowledge) return;
      switch (c.answer) {
        case Answer::Acknowledge: self.Queue({'/'}); break;
        case Answer::IdentifyError: self.Queue({0x09}); break;
        case Answer::CloseOk: QTimer::singleShot(0, form.get(), [&] { form->close(); }); break;
        default: break;
      }
    };
    form->Button1Click();
    const auto key = EntrySequence(c.console ? Target::Console : Target::Furnace, true);
    ASSERT_GE(p.writes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(p.writes[i], std::vector<uint8_t>{key[i]});
    EXPECT_EQ(p.writes.size(), c.imageSent ? 5u : 3u);
    const QStringList texts = LogTexts();
    EXPECT_EQ(texts.contains(QStringLiteral(" Стирание программы пульта...")), c.console);
    EXPECT_EQ(texts.contains(QStringLiteral(" Начало передачи данных...")), c.imageSent);
    EXPECT_FALSE(EntryAcknowledged);
    EXPECT_FALSE(Programming);
    ComHandle = nullptr;
    ComOpen = false;
  }
}

TEST_F(TransferTest, PollHandlesEveryQueuedByteInOrder) {
  LoadImage(100);  // furnace preselected
  port.Attach();
  port.Queue({'1', ':'});
  form->Timer1Timer();
  const auto entry = EntrySequence(Target::Furnace, false);
  ASSERT_EQ(port.writes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(port.writes[i], std::vector<uint8_t>{entry[i]});
  EXPECT_EQ(LogTexts().mid(3), (QStringList{" btldrpch v2.0", " Печь готова к прошивке"}));
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_TRUE(form->Programm1->isEnabled());
  EXPECT_EQ(form->StaticText1->text(), QStringLiteral("1"));

  // ')' then '0' in one read: completion clears the target, so '0' logs and answers nothing.
  port.writes.clear();
  BootloaderV3 = true;
  port.Queue({')', '0'});
  form->Timer1Timer();
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Программирование печи завершено"));
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
  EXPECT_TRUE(form->RadioButton2->isEnabled());
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->bbBR->isEnabled());
  EXPECT_TRUE(form->Reset1->isEnabled());
  EXPECT_FALSE(BootloaderV3);
  EXPECT_EQ(form->StaticText1->text(), QStringLiteral("0"));
  EXPECT_TRUE(port.writes.empty());

  // With no target chosen, serial bytes wait in the port.
  port.Queue({'3'});
  form->Timer1Timer();
  EXPECT_EQ(port.input.size(), 1u);
  form->RadioButton1->setChecked(true);
  form->Timer1Timer();
  EXPECT_TRUE(port.input.empty());
  EXPECT_EQ(port.writes, (std::vector<std::vector<uint8_t>>{{0x0A}}));
}

TEST_F(TransferTest, FailedAnswerIsRepeatedUpToTheBound) {
  LoadImage(100, "cons.hex");
  port.Attach();
  port.failFromWrite = 1;
  port.Queue({'0'});
  form->Timer1Timer();
  EXPECT_EQ(port.failedWrites, kRequiredWriteAttempts);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" btldrplt v1.0"));
}

// A device that stops taking data makes each write wait for a time-out; such a write is not
// repeated for long, and the rest of the sequence is not sent after a byte was given up.
TEST_F(TransferTest, SlowFailingEntryWritesGiveUpQuickly) {
  LoadImage(100);  // furnace
  port.Attach();
  port.failFromWrite = 1;
  port.onWrite = [](FakeSerialPort&) { QThread::msleep(60); };
  QElapsedTimer t;
  t.start();
  form->TransBootSequence();
  EXPECT_EQ(port.failedWrites, 2);  // 60 ms, then 120 ms: past the budget
  EXPECT_LT(t.elapsed(), 1000);
  // A quick failure is repeated up to the bound, then the sequence ends with it.
  port.failedWrites = 0;
  port.onWrite = nullptr;
  form->TransBootSequence();
  EXPECT_EQ(port.failedWrites, kRequiredWriteAttempts);
}

TEST_F(TransferTest, ResetGoesOutOnTheOpenLink) {
  form->bbBRClick();  // no link: nothing
  port.Attach();
  form->bbBRClick();
  EXPECT_EQ(port.writes, (std::vector<std::vector<uint8_t>>{{0xFF, 0x01, 0x02, 0x00, 0x03}}));
  port.failFromWrite = 2;
  form->bbBRClick();
  EXPECT_EQ(port.failedWrites, 1);  // a failed reset is not repeated
}

// Over HID, with the fake device: report layout, padding, the wait before the last report and
// the read requests.
class HidTransferTest : public TransferTest {
 protected:
  void OpenHid(uint16_t outputLength) {
    kwsim::FakeHidConfig cfg;
    cfg.outputReportLength = outputLength;
    device = &backend.Add(cfg);
    kw::SetHidBackend(&backend);
    ASSERT_TRUE(HidDiscoveryTick());
    ASSERT_TRUE(device->WaitForWritten(1, 2000));  // the opening report
    device->ClearWritten();
  }
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice* device = nullptr;
};

TEST_F(HidTransferTest, ReportLayoutAndPadding) {
  struct Case {
    int size;
    std::vector<std::vector<int>> payloadImageBytes;  // image bytes per report (rest zero)
    std::vector<Progress> progress;
  } cases[] = {
      {130, {{0, 64}, {64, 128}, {128, 130}},
       {{"0", 0, "Kilnwise: 0%"}, {"64", 49, "Kilnwise: 49%"}, {"130", 100, "Kilnwise: 100%"}}},
      {64, {{0, 64}}, {{"64", 100, "Kilnwise: 100%"}}},
      {65, {{0, 64}, {64, 65}}, {{"0", 0, "Kilnwise: 0%"}, {"65", 100, "Kilnwise: 100%"}}},
  };
  OpenHid(65);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    LoadImage(c.size, "x.hex");
    device->ClearWritten();
    // An input report asked for earlier must arrive before the last report goes out.
    HidReadRequest = true;
    QTimer::singleShot(30, form.get(), [&] { device->QueueStatus('('); });
    const auto before = LogTexts().count(QStringLiteral(" Начало новой программы"));
    QElapsedTimer waited;
    waited.start();
    form->Button1Click();
    EXPECT_GE(waited.elapsed(), 25);  // the last report waited for the requested input report
    const auto reports = device->WrittenReports();
    ASSERT_EQ(reports.size(), c.payloadImageBytes.size());
    for (size_t r = 0; r < reports.size(); ++r) {
      ASSERT_EQ(reports[r].size(), 65u);
      EXPECT_EQ(reports[r][0], 1);
      const int from = c.payloadImageBytes[r][0], to = c.payloadImageBytes[r][1];
      for (int i = 0; i < 64; ++i) {
        const uint8_t expected = from + i < to ? static_cast<uint8_t>(image[from + i]) : 0;
        ASSERT_EQ(reports[r][1 + i], expected) << "report " << r << " byte " << i + 1;
      }
    }
    EXPECT_EQ(Shown(), c.progress.back());
    EXPECT_TRUE(HidReadRequest);  // the reader fetches the next status report
    EXPECT_EQ(LogTexts().last(), QStringLiteral(" Данные успешно переданы"));
    // The status that released the wait is handled by the next poll.
    EXPECT_TRUE(RunUntil([&] { return LogTexts().count(QStringLiteral(" Начало новой программы")) > before; }));
  }
}

TEST_F(HidTransferTest, LinkClosedMidTransferIsAFailedWrite) {
  OpenHid(9);  // P = 8: many reports
  LoadImage(400, "x.hex");
  device->ClearWritten();
  bool closed = false;
  QTimer::singleShot(0, form.get(), [&] {
    CloseHidLink(HidCloseVariant::DispatchMessages);
    closed = true;
  });
  form->Button1Click();
  EXPECT_TRUE(closed);
  EXPECT_LT(device->WrittenCount(), 50u);
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Данные не переданы. "));
  EXPECT_FALSE(Programming);
}

TEST_F(HidTransferTest, EntryAndResetReportsAndReadRequests) {
  LoadImage(12, "furn.hex");  // checks the furnace before the link opens
  OpenHid(65);
  HidReadRequest = false;
  form->TransHidBootSequence();
  const auto entry = EntrySequence(Target::Furnace, false);
  auto reports = device->WrittenReports();
  ASSERT_EQ(reports.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports[i][0], 1);
    EXPECT_EQ(reports[i][1], entry[i]);
    EXPECT_EQ(std::count(reports[i].begin() + 2, reports[i].end(), 0), 63);
  }
  EXPECT_TRUE(HidReadRequest);

  device->ClearWritten();
  HidReadRequest = false;
  form->bbBRClick();
  reports = device->WrittenReports();
  ASSERT_EQ(reports.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(reports[i][1], ResetCommand[i]);
  EXPECT_TRUE(HidReadRequest);

  // No target: nothing sent and the request keeps its value.
  device->ClearWritten();
  TForm1::Uncheck(form->RadioButton2);
  HidReadRequest = false;
  form->TransHidBootSequence();
  EXPECT_EQ(device->WrittenCount(), 0u);
  EXPECT_FALSE(HidReadRequest);
}

TEST_F(HidTransferTest, HidStepTakesOneByteAndAsksOnlyWhenItShould) {
  OpenHid(65);
  LoadImage(12, "x.hex");  // no target chosen
  struct Case {
    uint8_t code;
    bool requestAfter;
    QString log;
  } cases[] = {
      {'+', true, " Стирание программы печи..."},
      {'-', false, " Стирание программы пульта..."},
      {'A', true, ""},
      {'1', false, ""},
      {':', false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const int before = LogLines().size();
    HidReadRequest = false;
    HidByte = c.code;
    HidByteReady.store(true, std::memory_order_release);
    form->Timer1Timer();
    EXPECT_FALSE(HidByteReady);
    EXPECT_EQ(HidReadRequest.load(), c.requestAfter);
    if (c.log.isEmpty()) {
      EXPECT_EQ(LogLines().size(), before);
    } else {
      EXPECT_EQ(LogTexts().last(), c.log);
    }
  }
  EXPECT_EQ(form->StaticText1->text(), QStringLiteral("1"));
  EXPECT_TRUE(form->Button1->isEnabled());
}
