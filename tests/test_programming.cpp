// End to end: the window programs the simulated bootloader of either controller and every
// generation, over a pseudo-terminal and over the fake HID device.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "BootloaderCore.h"
#include "FakeHidDevice.h"
#include "PtySimulator.h"
#include "boot/Entry.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"
#include "support/HexImage.h"
#include "support/WindowFixture.h"

namespace {

using kwsim::Controller;
using kwsim::Generation;

// One end-to-end run: which controller is simulated and which bootloader generation it runs.
struct RunCase {
  Controller controller;
  Generation generation;
};

// Labels each iteration's failures through SCOPED_TRACE.
std::string Name(const RunCase& r) {
  return std::string(r.controller == Controller::Furnace ? "furnace " : "console ") +
         kwsim::GenerationName(r.generation);
}

// Generations 3.0 and 4.0 share the answer-and-entry preamble, and their runs are not expected to
// end with the "ready" log line.
bool IsV3(Generation g) { return g == Generation::V3_0 || g == Generation::V4_0; }

}  // namespace

class ProgrammingTest : public WindowFixture {
 protected:
  // The HID link is closed and its readers get up to 2 s to finish before the backend is unset and
  // the base fixture tears the window down.
  void TearDown() override {
    CloseHidLink(HidCloseVariant::WindowClose);
    WaitForHidReaders(2000);
    kw::SetHidBackend(nullptr);
    WindowFixture::TearDown();
  }
  // The image is kept in the member so the end checks can compare it with the byte counter and
  // with what the simulator received. The furn_ or cons_ prefix preselects the matching target
  // when the file is loaded.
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
    const Target t = r.controller == Controller::Furnace ? Target::Furnace : Target::Console;
    switch (r.generation) {
      case Generation::V1_0:
        return {t == Target::Furnace ? kw::proto::kSelectFurnace : kw::proto::kSelectConsole};
      case Generation::V2_0:
      case Generation::V2_2:
        return EntrySequence(t, false);
      default: {
        std::vector<uint8_t> v{t == Target::Furnace ? kw::proto::kV3AnswerFurnace
                                                    : kw::proto::kV3AnswerConsole};
        const auto key = EntrySequence(t, true);
        v.insert(v.end(), key.begin(), key.end());
        return v;
      }
    }
  }
  // Waits up to 10 s for the controller's finishing line. It then requires the counter to show the
  // whole image size and the gauge and title 100%. Both targets must be unchecked but free, the
  // other controls enabled again, the programming button disabled and Programming false.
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
    EXPECT_FALSE(Programming);
  }
  // Indexes the names by the generation's enum value, so it relies on V1_0 to V4_0 being 0 to 4 in
  // that order.
  QString IdLine(const RunCase& r) {
    static const char* v[] = {"v1.0", "v2.0", "v2.2", "v3.0", "v4.0"};
    return QString::fromLatin1(r.controller == Controller::Furnace ? " btldrpch " : " btldrplt ") +
           QString::fromLatin1(v[static_cast<int>(r.generation)]);
  }

  // The image last written by WriteImage.
  QByteArray image;
};

// Both controllers for each of the five generations.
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
    // Each run gets a new window, so no state from the previous run carries over.
    form = std::make_unique<TForm1>();
    form->show();
    kwsim::PtyOptions options;
    options.config.controller = r.controller;
    options.config.generation = r.generation;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    Load(WriteImage(r.controller, 70));  // 70 records: about 3 KB, several blocks
    form->ComboBox1->setEditText(QString::fromStdString(sim.SlavePath()));
    // ComboBox1Change opens the pseudo-terminal named in the edit text. ComOpen confirms that
    // before the wait for the bootloader's identification to enable the button.
    form->ComboBox1Change();
    ASSERT_TRUE(ComOpen);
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
    // Completions reaching 1 shows the simulated bootloader finished once; only then is its
    // received data complete.
    ASSERT_TRUE(sim.WaitFor([](const kwsim::BootloaderCore& c) { return c.Completions() == 1; },
                            std::chrono::milliseconds(5000)));
    const auto received = sim.Received();
    const auto preamble = Preamble(r);
    // The host must send exactly the preamble and then the file's bytes, with nothing between or
    // after.
    ASSERT_EQ(received.size(), preamble.size() + image.size());
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + preamble.size()), preamble);
    EXPECT_EQ(sim.Image(), std::vector<uint8_t>(image.begin(), image.end()));
    // Window, link, simulator and link state are taken down in this order each iteration, so the
    // next run starts with no open port.
    form.reset();  // closes the port
    CloseSerialLink();
    sim.Stop();
    ResetLinkState();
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
    // core answers as the bootloader, DriveWith makes the fake device reply through it, and
    // SetHidBackend lets the window find that device.
    kwsim::BootloaderCore core(cfg);
    kwsim::FakeHidBackend backend;
    kwsim::FakeHidDevice& device = backend.Add();
    device.DriveWith(&core);
    kw::SetHidBackend(&backend);

    form = std::make_unique<TForm1>();
    form->show();
    Load(WriteImage(r.controller, 70));
    ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000))
        << LogTexts().join('|').toStdString();
    // The window opens the HID device on its own once created, logging the opening and then the
    // device's name and serial. The serial port choice is disabled while that link is used.
    EXPECT_EQ(LogTexts()[2], QStringLiteral(" HID-устройство открыто."));
    EXPECT_EQ(LogTexts()[3], QStringLiteral(" 'Kiln controller bootloader' s/n:KW0001"));
    EXPECT_TRUE(LogTexts().contains(IdLine(r)));
    EXPECT_FALSE(form->ComboBox1->isEnabled());
    form->Button1Click();
    ExpectFinishedControls(r);
    // The image arrives byte for byte; the last report's padding is zeros.
    std::vector<uint8_t> got = core.Image();
    // This ASSERT guards the iterator arithmetic below against a received image shorter than the
    // file.
    ASSERT_GE(got.size(), static_cast<size_t>(image.size()));
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + image.size()),
              std::vector<uint8_t>(image.begin(), image.end()));
    EXPECT_TRUE(std::all_of(got.begin() + image.size(), got.end(), [](uint8_t b) { return b == 0; }));
    // core and backend are locals of this iteration. The link is closed, the readers waited for,
    // and the device and backend detached before both are destroyed at the end of the loop body.
    CloseHidLink(HidCloseVariant::WindowClose);
    form.reset();
    ASSERT_TRUE(WaitForHidReaders(2000));
    device.DriveWith(nullptr);
    kw::SetHidBackend(nullptr);
    ResetLinkState();
  }
}

// Faults of the bootloader over the serial line: nothing claims success.
TEST_F(ProgrammingTest, OverSerialFaults) {
  // After a CRC fault the success line may or may not appear depending on timing, so only the CRC
  // line is required. An identification fault must never report success. Stray bytes are passed
  // over and the transfer finishes.
  struct Case {
    const char* name;
    Generation generation;
    kwsim::Faults faults;
    QString expectedLine;
    int success;  // 1: the success line must be there, 0: must not, -1: either (timing)
  } cases[] = {
      {"crc error", Generation::V2_0, [] { kwsim::Faults f; f.crcErrorAfterRecords = 3; return f; }(),
       " Ошибка CRC! Перевключить питание", -1},
      {"identify error", Generation::V3_0, [] { kwsim::Faults f; f.identifyError = true; return f; }(),
       " Ошибка идентификации! Повторите попытку.", 0},
      {"stray bytes", Generation::V2_0, [] { kwsim::Faults f; f.strayBytes = {'A', 0x00, 0xFE}; return f; }(),
       " Программирование печи завершено", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form = std::make_unique<TForm1>();
    form->show();
    kwsim::PtyOptions options;
    options.config.generation = c.generation;
    options.config.faults = c.faults;
    options.paced = false;
    kwsim::PtySimulator sim(options);
    ASSERT_TRUE(sim.Start());
    Load(WriteImage(Controller::Furnace, 40));
    form->ComboBox1->setEditText(QString::fromStdString(sim.SlavePath()));
    form->ComboBox1Change();
    ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000));
    form->Button1Click();
    ASSERT_TRUE(RunUntil([&] { return LogTexts().contains(c.expectedLine); }, 5000))
        << LogTexts().join('|').toStdString();
    if (c.success >= 0) {
      EXPECT_EQ(LogTexts().contains(QStringLiteral(" Данные успешно переданы")), c.success == 1);
    }
    EXPECT_FALSE(Programming);
    form.reset();
    CloseSerialLink();
    sim.Stop();
    ResetLinkState();
  }
}

// The simulator hangs up after 1000 image bytes, and a 260 KB image is more than the pty holds, so
// the window is still writing when the port vanishes. The checks follow the click directly, so the
// click returns only once the transfer has ended.
TEST_F(ProgrammingTest, PortVanishingMidTransferEndsWithoutSuccess) {
  kwsim::PtyOptions options;
  options.paced = false;
  options.config.faults.hangupAfterImageBytes = 1000;
  kwsim::PtySimulator sim(options);
  ASSERT_TRUE(sim.Start());
  form->show();
  Load(WriteImage(Controller::Furnace, 6000));  // about 260 KB: more than a pty holds
  form->ComboBox1->setEditText(QString::fromStdString(sim.SlavePath()));
  form->ComboBox1Change();
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000));
  form->Button1Click();
  EXPECT_TRUE(sim.HungUp());
  EXPECT_EQ(LogTexts().last(), QStringLiteral(" Данные не переданы. "));
  EXPECT_FALSE(LogTexts().contains(QStringLiteral(" Данные успешно переданы")));
  // The poll goes on quietly with the port gone.
  for (int i = 0; i < 20; ++i) form->Timer1Timer();
  form.reset();
  CloseSerialLink();
  sim.Stop();
}
