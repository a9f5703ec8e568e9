// End to end: the window programs the simulated bootloader of either controller and every
// generation, over a pseudo-terminal and over the fake HID device; and once at the real line
// rate, where the counter must follow what the bootloader has really read.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "PtySimulator.h"
#include "boot/Protocol.h"
#include "boot/Session.h"
#include "support/HexImage.h"
#include "support/HidImageCheck.h"
#include "support/ScopeExit.h"
#include "support/SessionOf.h"
#include "support/WindowFixture.h"

namespace {

using kwsim::Controller;
using kwsim::Generation;

struct RunCase {
  Controller controller;
  Generation generation;
};

std::string Name(const RunCase& r) {
  return std::string(r.controller == Controller::Furnace ? "furnace " : "console ") +
         kwsim::GenerationName(r.generation);
}

bool IsV3(Generation g) { return g == Generation::V3_0 || g == Generation::V4_0; }

// The line of the window and of the simulator that takes bytes as fast as they come: both agree
// on it, so that the controller's ')' comes once this line has carried the image.
constexpr double kFastLine = 1e9;

}  // namespace

class ProgrammingTest : public WindowFixture {
 protected:
  // The simulator takes bytes as fast as they come: so may the line.
  void Customize(TForm1Setup& s) override { s.session.lineBytesPerSecond = kFastLine; }
  void NewWindow() {
    form.reset();
    form = std::make_unique<TForm1>(setup);
    form->show();
  }
  void ChoosePort(const kwsim::PtySimulator& sim) {
    form->ComboBox1->setEditText(QString::fromStdString(sim.SlavePath()));
    form->ComboBox1Change();
    ASSERT_TRUE(form->SerialLinkOpen());
  }
  // Lends the window a HID back end until the scope is left, however it is left: the window goes
  // first, then the fixture's own back end comes back.
  [[nodiscard]] auto LendHidBackend(kwsim::FakeHidBackend& backend) {
    setup.hidBackend = &backend;
    return kwtest::ScopeExit([this] {
      form.reset();
      setup.hidBackend = &hidBackend;
    });
  }
  QString WriteImage(Controller c, int records) {
    image = HexImage(records);
    const QString path = dir.filePath(c == Controller::Furnace ? "furn_e2e.hex" : "cons_e2e.hex");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(image);
    return path;
  }
  // Expected host bytes before the image: the answer or entry of the generation.
  static std::vector<uint8_t> Preamble(const RunCase& r) {
    const bool furnace = r.controller == Controller::Furnace;
    const kw::Target t = furnace ? kw::Target::Furnace : kw::Target::Console;
    switch (r.generation) {
      case Generation::V1_0:
        return {furnace ? kw::proto::kSelectFurnace : kw::proto::kSelectConsole};
      case Generation::V2_0:
      case Generation::V2_2:
        return kw::EntrySequence(t, false);
      default: {
        std::vector<uint8_t> v{furnace ? kw::proto::kV3AnswerFurnace : kw::proto::kV3AnswerConsole};
        const auto key = kw::EntrySequence(t, true);
        v.insert(v.end(), key.begin(), key.end());
        return v;
      }
    }
  }
  void ExpectFinishedControls(const RunCase& r) {
    const QString done = r.controller == Controller::Furnace ? QStringLiteral(" Программирование печи завершено")
                                                             : QStringLiteral(" Программирование пульта завершено");
    ASSERT_TRUE(RunUntil([&] { return LogTexts().contains(done); }, 10000)) << LogTexts().join('|').toStdString();
    EXPECT_TRUE(LogTexts().contains(QStringLiteral(" Данные успешно переданы")));
    EXPECT_FALSE(LogTexts().contains(QStringLiteral(" Данные не переданы. ")));
    EXPECT_EQ(form->StaticText1->text(), QString::number(image.size()));
    EXPECT_EQ(form->CGauge->value(), 100);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Kilnwise: 100%"));
    EXPECT_FALSE(form->RadioButton1->isChecked());
    EXPECT_FALSE(form->RadioButton2->isChecked());
    EXPECT_TRUE(form->RadioButton1->isEnabled());
    EXPECT_TRUE(form->Button2->isEnabled());
    EXPECT_TRUE(form->Open1->isEnabled());
    EXPECT_TRUE(form->bbBR->isEnabled());
    EXPECT_TRUE(form->Reset1->isEnabled());
    EXPECT_FALSE(form->Button1->isEnabled());
    EXPECT_FALSE(SessionOf(form->runner()).Programming());
  }
  QString IdLine(const RunCase& r) {
    static const char* v[] = {"v1.0", "v2.0", "v2.2", "v3.0", "v4.0"};
    return QString::fromLatin1(r.controller == Controller::Furnace ? " btldrpch " : " btldrplt ") +
           QString::fromLatin1(v[static_cast<int>(r.generation)]);
  }

  QByteArray image;
};

const RunCase kAllRuns[] = {
    {Controller::Furnace, Generation::V1_0}, {Controller::Console, Generation::V1_0},
    {Controller::Furnace, Generation::V2_0}, {Controller::Console, Generation::V2_0},
    {Controller::Furnace, Generation::V2_2}, {Controller::Console, Generation::V2_2},
    {Controller::Furnace, Generation::V3_0}, {Controller::Console, Generation::V3_0},
    {Controller::Furnace, Generation::V4_0}, {Controller::Console, Generation::V4_0},
};

TEST_F(ProgrammingTest, OverSerialEveryControllerAndGeneration) {
  for (const RunCase& r : kAllRuns) {
    SCOPED_TRACE(Name(r));
    NewWindow();
    kwsim::PtyOptions options;
    options.config.controller = r.controller;
    options.config.generation = r.generation;
    options.paced = false;
  options.lineBytesPerSecond = kFastLine;
    kwsim::PtySimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    Load(WriteImage(r.controller, 70));  // 70 records: about 3 KB, several blocks
    ChoosePort(sim);
    ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000))
        << LogTexts().join('|').toStdString();
    EXPECT_TRUE(LogTexts().contains(IdLine(r)));
    if (!IsV3(r.generation)) {
      EXPECT_EQ(LogTexts().last(), r.controller == Controller::Furnace
                                       ? QStringLiteral(" Печь готова к прошивке")
                                       : QStringLiteral(" Пульт готов к прошивке"));
    }
    form->Button1Click();
    ExpectFinishedControls(r);
    ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Completions() == 1; },
                            std::chrono::milliseconds(5000)));
    const auto received = sim.Received();
    const auto preamble = Preamble(r);
    ASSERT_EQ(received.size(), preamble.size() + image.size());
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + preamble.size()), preamble);
    EXPECT_EQ(sim.Image(), std::vector<uint8_t>(image.begin(), image.end()));
    form.reset();  // closes the port
    sim.Stop();
  }
}

TEST_F(ProgrammingTest, OverHidEveryControllerAndWorkingGeneration) {
  // A v1.0 bootloader cannot be reached over USB: nothing asks for the report after its
  // identification, so only v2.0 and later are run here.
  for (const RunCase& r : kAllRuns) {
    if (r.generation == Generation::V1_0) continue;
    SCOPED_TRACE(Name(r));
    kwsim::Config cfg;
    cfg.controller = r.controller;
    cfg.generation = r.generation;
    kwsim::BootloaderCore core(cfg);
    kwsim::FakeHidBackend backend;
    kwsim::FakeHidDevice& device = backend.Add();
    device.DriveWith(&core);
    const auto lent = LendHidBackend(backend);
    NewWindow();
    Load(WriteImage(r.controller, 70));
    ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000))
        << LogTexts().join('|').toStdString();
    // (The log's plain text shows the no-break space between the thousands as a blank.)
    EXPECT_EQ(LogTexts()[2], QStringLiteral(" Файл проверен: 71 запись, 1 120 байт данных, 0000-045F"));
    EXPECT_EQ(LogTexts()[3], QStringLiteral(" HID-устройство открыто."));
    EXPECT_EQ(LogTexts()[4], QStringLiteral(" 'Kiln controller bootloader' s/n:KW0001"));
    EXPECT_TRUE(LogTexts().contains(IdLine(r)));
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    form->Button1Click();
    ExpectFinishedControls(r);
    kwtest::ExpectHidImage(core, std::vector<uint8_t>(image.begin(), image.end()));
  }
}

// Faults of the bootloader over the serial line: nothing claims that the controller has been
// programmed.
TEST_F(ProgrammingTest, OverSerialFaults) {
  const QString completed = QStringLiteral(" Программирование печи завершено");
  struct Case {
    const char* name;
    Generation generation;
    kwsim::Faults faults;
    QString expectedLine;
    bool completes;
    int success;  // 1: the success line must be there, 0: must not, -1: either (it may be out)
  } cases[] = {
      {"crc error", Generation::V2_0, [] { kwsim::Faults f; f.crcErrorAfterRecords = 3; return f; }(),
       " Ошибка CRC! Перевключить питание", false, -1},
      {"identify error", Generation::V3_0, [] { kwsim::Faults f; f.identifyError = true; return f; }(),
       " Ошибка идентификации! Повторите попытку.", false, 0},
      {"stray bytes", Generation::V2_0, [] { kwsim::Faults f; f.strayBytes = {'A', 0x00, 0xFE}; return f; }(),
       " Программирование печи завершено", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewWindow();
    kwsim::PtyOptions options;
    options.config.generation = c.generation;
    options.config.faults = c.faults;
    options.paced = false;
  options.lineBytesPerSecond = kFastLine;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    Load(WriteImage(Controller::Furnace, 40));
    ChoosePort(sim);
    ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000));
    form->Button1Click();
    ASSERT_TRUE(RunUntil([&] { return LogTexts().contains(c.expectedLine); }, 5000))
        << LogTexts().join('|').toStdString();
    // Whatever else arrives now arrives within this time.
    RunUntil([] { return false; }, 200);
    EXPECT_EQ(LogTexts().contains(completed), c.completes) << LogTexts().join('|').toStdString();
    if (c.success >= 0) {
      EXPECT_EQ(LogTexts().contains(QStringLiteral(" Данные успешно переданы")), c.success == 1);
    }
    EXPECT_FALSE(SessionOf(form->runner()).Programming());
    form.reset();
    sim.Stop();
  }
}

// A damaged file: the bootloader announces itself, but while no target is chosen it is not
// answered. Choosing one asks first; no leaves the bootloader untouched (nothing erased), yes
// sends the file as it is and the bootloader stops at the damaged record.
TEST_F(ProgrammingTest, DamagedFileReachesTheBootloaderOnlyAfterYes) {
  kwsim::PtyOptions options;
  options.paced = false;
  options.lineBytesPerSecond = kFastLine;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  form->show();
  WriteImage(Controller::Furnace, 40);
  image[16 * 45 + 42] = image[16 * 45 + 42] == '0' ? '1' : '0';  // line 17's checksum
  const QString path = dir.filePath("furn_bad.hex");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(image);
  f.close();
  Load(path);
  EXPECT_TRUE(LogTexts().last().startsWith(QStringLiteral(" Файл повреждён: строка 17, контрольная сумма")))
      << LogTexts().last().toStdString();
  ChoosePort(sim);
  ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Announcements() == 1; },
                          std::chrono::milliseconds(5000)));

  answers = {QMessageBox::No};
  form->RadioButton2->setChecked(true);
  EXPECT_FALSE(form->RadioButton2->isChecked());
  RunUntil([] { return false; }, 300);  // the poll runs meanwhile
  EXPECT_TRUE(sim.Received().empty());
  EXPECT_EQ(sim.State(), kwsim::BootloaderCore::State::AwaitAnswer);
  EXPECT_FALSE(form->Button1->isEnabled());

  answers = {QMessageBox::Yes};
  form->RadioButton2->setChecked(true);
  EXPECT_TRUE(form->RadioButton2->isChecked());
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000)) << LogTexts().join('|').toStdString();
  EXPECT_TRUE(LogTexts().contains(QStringLiteral(" Стирание программы печи...")));
  form->Button1Click();
  ASSERT_TRUE(RunUntil([&] { return LogTexts().contains(QStringLiteral(" Ошибка CRC! Перевключить питание")); }, 5000))
      << LogTexts().join('|').toStdString();
  EXPECT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.RecordsAccepted() == 16; },
                          std::chrono::milliseconds(5000)));
  EXPECT_EQ(boxes.size(), 2u);
  form.reset();
  sim.Stop();
}

// A no to the question is a choice of no target at all, also when another target was accepted
// before: nothing is then read from the port, nothing answered, and Programming stays off.
TEST_F(ProgrammingTest, DamagedFileNoAfterYesLeavesNoTarget) {
  kwsim::PtyOptions options;
  options.paced = false;
  options.lineBytesPerSecond = kFastLine;
  options.config.controller = Controller::Console;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  form->show();
  const QString path = dir.filePath("bad.hex");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(":0100000000FE\n:00000001FF\n");  // a wrong checksum
  f.close();
  Load(path);

  answers = {QMessageBox::Yes, QMessageBox::No};
  form->RadioButton1->setChecked(true);
  ASSERT_EQ(SessionOf(form->runner()).target(), kw::Target::Console);
  form->RadioButton2->setChecked(true);
  EXPECT_FALSE(form->RadioButton1->isChecked());
  EXPECT_FALSE(form->RadioButton2->isChecked());
  EXPECT_EQ(SessionOf(form->runner()).target(), kw::Target::None);

  ChoosePort(sim);
  ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Announcements() == 1; },
                          std::chrono::milliseconds(5000)));
  RunUntil([] { return false; }, 300);  // the port is watched meanwhile
  EXPECT_TRUE(sim.Received().empty());
  EXPECT_FALSE(LogTexts().contains(QStringLiteral(" btldrplt v2.0"))) << LogTexts().join('|').toStdString();
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(boxes.size(), 2u);
  form.reset();
  sim.Stop();
}

// Over USB the open link stays open when the answer is no; yes closes it so that the bootloader
// announces itself again for the chosen target.
TEST_F(ProgrammingTest, DamagedFileNoKeepsTheHidLinkOpen) {
  kwsim::BootloaderCore core(kwsim::Config{});
  kwsim::FakeHidBackend backend;
  kwsim::FakeHidDevice& device = backend.Add();
  device.DriveWith(&core);
  const auto lent = LendHidBackend(backend);
  NewWindow();
  const QString path = dir.filePath("furn_notes.txt");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a firmware file\n");
  f.close();
  Load(path);
  ASSERT_TRUE(RunUntil([&] { return form->HidLinkOpen() && device.WrittenCount() == 1; }, 5000))
      << LogTexts().join('|').toStdString();
  ASSERT_TRUE(RunUntil([&] { return SessionOf(form->runner()).identified(); }, 5000))
      << LogTexts().join('|').toStdString();

  // (What the runner does with either answer over USB is tested in tests/run; here the
  // window's answers reach it.)
  answers = {QMessageBox::No};
  form->RadioButton2->setChecked(true);
  EXPECT_TRUE(form->HidLinkOpen());
  EXPECT_FALSE(form->HidCloseInProgress());
  EXPECT_EQ(device.Opens(), 1);
  const auto reports = device.WrittenReports();  // the opening report alone
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0][1], kw::proto::kOpeningPayload);

  answers = {QMessageBox::Yes};
  form->RadioButton2->setChecked(true);
  ASSERT_TRUE(RunUntil([&] { return device.Opens() == 2; }, 5000));  // closed and opened again
}

TEST_F(ProgrammingTest, PortVanishingMidTransferEndsWithoutSuccess) {
  kwsim::PtyOptions options;
  options.paced = false;
  options.lineBytesPerSecond = kFastLine;
  options.config.faults.hangupAfterImageBytes = 1000;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  form->show();
  Load(WriteImage(Controller::Furnace, 6000));  // about 260 KB: more than a pty holds
  ChoosePort(sim);
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000));
  form->Button1Click();
  ASSERT_TRUE(RunUntil([&] { return !SessionOf(form->runner()).transferring(); }, 10000));
  EXPECT_TRUE(sim.HungUp());
  EXPECT_EQ(LogTexts().mid(LogTexts().size() - 2),
            (QStringList{QStringLiteral(" Данные не переданы. "), QStringLiteral(" Порт не отвечает: выберите порт снова")}));
  EXPECT_FALSE(LogTexts().contains(QStringLiteral(" Данные успешно переданы")));
  // The window goes on quietly with the port gone, and offers what it takes to try again: the
  // port box, another file, the target, the reset.
  const QStringList before = LogTexts();
  RunUntil([] { return false; }, 300);
  EXPECT_EQ(LogTexts(), before);
  EXPECT_FALSE(SessionOf(form->runner()).Programming());
  EXPECT_TRUE(form->ComboBox1->isEnabled());
  EXPECT_TRUE(form->Button2->isEnabled());
  EXPECT_TRUE(form->RadioButton1->isEnabled());
  EXPECT_TRUE(form->bbBR->isEnabled());
  EXPECT_FALSE(form->Button1->isEnabled());
  form.reset();
  sim.Stop();
}

// At 9600 baud, with a bootloader that reads no faster than the line: the counter never runs
// ahead of what the bootloader has read by more than a block or two, and the success line comes
// only once the line can have carried the whole image.
TEST_F(ProgrammingTest, AtTheRealLineRateTheCounterFollowsTheLine) {
  setup.session = {};  // the real line rate
  NewWindow();
  kwsim::PtyOptions options;  // paced
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  Load(WriteImage(Controller::Furnace, 50));  // about 2.2 KB: 2.5 s on the line
  ChoosePort(sim);
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000));
  const QString success = QStringLiteral(" Данные успешно переданы");
  QElapsedTimer t;
  t.start();
  form->Button1Click();
  long largestLead = 0;
  int samples = 0;
  ASSERT_TRUE(RunUntil([&] {
    const long shown = form->StaticText1->text().toLong();
    const long read = static_cast<long>(sim.Image().size());
    largestLead = std::max(largestLead, shown - read);
    ++samples;
    return LogTexts().contains(success);
  }, 10000));
  const double seconds = t.elapsed() / 1000.0;
  EXPECT_GE(seconds, image.size() / kw::proto::kLineBytesPerSecond - 0.05);
  EXPECT_LE(largestLead, 1000) << samples << " samples";
  ExpectFinishedControls({Controller::Furnace, Generation::V2_0});
  EXPECT_EQ(sim.Image(), std::vector<uint8_t>(image.begin(), image.end()));
  form.reset();
  sim.Stop();
}

// Without the mouse: the keyboard alone chooses the target (Tab to it, Space), loads the file
// (Space on the loading button), reaches the port box with Tab (past the controls that are off),
// types the port and Enter, goes back to the programming button with Shift+Tab once the
// bootloader is ready, programs with Enter, and opens the menus with Alt.
TEST_F(ProgrammingTest, KeyboardAloneProgramsTheController) {
  kwsim::PtyOptions options;
  options.paced = false;
  options.lineBytesPerSecond = kFastLine;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  WriteImage(Controller::Furnace, 30);
  // A name that tells no target: the target is chosen with the keyboard too.
  nextFile = dir.filePath("fw.hex");
  QFile::remove(nextFile);
  ASSERT_TRUE(QFile::copy(dir.filePath("furn_e2e.hex"), nextFile));
  form->show();
  form->activateWindow();
  ASSERT_TRUE(RunUntil([&] { return QApplication::activeWindow() == form.get(); }));
  auto focused = [] { return QApplication::focusWidget(); };
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ASSERT_NE(focused(), nullptr);
    QTest::keyClick(focused(), key, modifiers);
    QCoreApplication::processEvents();
  };

  form->Button2->setFocus();  // where the window's focus chain begins
  ASSERT_TRUE(RunUntil([&] { return focused() == form->Button2; }));
  // Tab enters the pair of target buttons; the arrow keys move between them.
  for (int i = 0; i < 10 && focused() != form->RadioButton1 && focused() != form->RadioButton2; ++i) {
    press(Qt::Key_Tab);
  }
  ASSERT_TRUE(focused() == form->RadioButton1 || focused() == form->RadioButton2);
  if (focused() == form->RadioButton1) press(Qt::Key_Down);
  ASSERT_EQ(focused(), form->RadioButton2);
  press(Qt::Key_Space);
  EXPECT_EQ(SessionOf(form->runner()).target(), kw::Target::Furnace);
  for (int i = 0; i < 10 && focused() != form->Button2; ++i) press(Qt::Key_Backtab);
  ASSERT_EQ(focused(), form->Button2);
  press(Qt::Key_Space);
  ASSERT_TRUE(SessionOf(form->runner()).imageLoaded());
  EXPECT_TRUE(form->RadioButton2->isChecked());

  press(Qt::Key_Tab);
  ASSERT_TRUE(focused() == form->ComboBox1 || focused() == form->ComboBox1->lineEdit());
  form->ComboBox1->lineEdit()->selectAll();
  QTest::keyClicks(focused(), QString::fromStdString(sim.SlavePath()));
  press(Qt::Key_Return);
  ASSERT_TRUE(form->SerialLinkOpen()) << LogTexts().join('|').toStdString();
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000)) << LogTexts().join('|').toStdString();

  for (int i = 0; i < 10 && focused() != form->Button1; ++i) press(Qt::Key_Backtab);
  ASSERT_EQ(focused(), form->Button1);
  press(Qt::Key_Return);
  ExpectFinishedControls({Controller::Furnace, Generation::V2_0});
  EXPECT_EQ(sim.Image(), std::vector<uint8_t>(image.begin(), image.end()));

  // The menus open from the keyboard: Alt reaches the menu bar, Down opens the first menu.
  QTest::keyClick(form.get(), Qt::Key_Alt);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->MainMenu1->activeAction(), form->File1->menuAction());
  QTest::keyClick(form->MainMenu1, Qt::Key_Down);
  EXPECT_TRUE(RunUntil([&] { return form->File1->isVisible(); }, 1000));
  form->File1->hide();
  form.reset();
  sim.Stop();
}

// The target buttons stay enabled after a finished run; a click on the other one during the next
// transfer does not change which controller the transfer's completion names.
TEST_F(ProgrammingTest, CompletionNamesTheTargetTheTransferWasStartedFor) {
  NewWindow();
  kwsim::PtyOptions options;
  options.config.controller = Controller::Furnace;
  options.config.generation = Generation::V2_0;
  options.paced = false;
  options.lineBytesPerSecond = kFastLine;
  kwsim::PtySimulator sim(options);
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  Load(WriteImage(Controller::Furnace, 10));
  ChoosePort(sim);
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000)) << LogTexts().join('|').toStdString();
  form->Button1Click();
  ExpectFinishedControls({Controller::Furnace, Generation::V2_0});

  // The next run: the furnace chosen again, and the console clicked while the bytes go out.
  form->RadioButton2->click();
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000)) << LogTexts().join('|').toStdString();
  const qsizetype before = LogLines().size();
  form->Button1Click();
  ASSERT_TRUE(SessionOf(form->runner()).Programming());
  ASSERT_TRUE(form->RadioButton1->isEnabled());
  form->RadioButton1->click();
  ASSERT_TRUE(RunUntil([&] { return !SessionOf(form->runner()).Programming(); }, 10000)) << LogTexts().join('|').toStdString();
  ASSERT_TRUE(RunUntil([&] { return LogTexts().mid(before).join('|').contains(QStringLiteral("завершено")); }, 10000))
      << LogTexts().mid(before).join('|').toStdString();
  EXPECT_TRUE(LogTexts().mid(before).contains(QStringLiteral(" Программирование печи завершено")))
      << LogTexts().mid(before).join('|').toStdString();
  EXPECT_FALSE(LogTexts().mid(before).contains(QStringLiteral(" Программирование пульта завершено")));
  form.reset();
  sim.Stop();
}
