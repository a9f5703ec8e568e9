// A million random bytes through the poll, over both links: no crash, and the state the
// status codes drive stays consistent with the codes seen.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <random>

#include "FakeHidDevice.h"
#include "boot/Protocol.h"
#include "boot/StatusCodes.h"
#include "support/FakeSerialPort.h"
#include "support/WindowFixture.h"
#include "text/AppendLog.h"

class PollFuzzTest : public WindowFixture {
 protected:
  // What the codes seen so far say the state must be.
  struct Model {
    int lastId = -1;
    bool acknowledged = false;
    bool programmingEnabled = false;
  };
  void Observe(uint8_t b, bool targetChosen, Model& m) {
    if (b >= '0' && b <= '4') m.lastId = b;
    if (b == '/' || b == 0x09) m.acknowledged = true;
    if (b == ':' || b == '3' || b == '4') m.programmingEnabled = true;
    (void)targetChosen;
  }
  void CheckInvariants(const Model& m) {
    ASSERT_FALSE(form->RadioButton1->isChecked() && form->RadioButton2->isChecked());
    ASSERT_FALSE(Programming);
    if (m.lastId >= 0) {
      ASSERT_EQ(BootloaderV3, m.lastId >= '3');
    }
    ASSERT_EQ(EntryAcknowledged, m.acknowledged);
    ASSERT_EQ(form->Button1->isEnabled(), m.programmingEnabled);
    const QString counter = form->StaticText1->text();
    ASSERT_TRUE(counter == "-1" || counter == "0" || counter == "1" || counter == "2")
        << counter.toStdString();
  }
  void RandomTarget(std::mt19937& rng) {
    switch (rng() % 3) {
      case 0: form->RadioButton1->setChecked(true); break;
      case 1: form->RadioButton2->setChecked(true); break;
      default:
        TForm1::Uncheck(form->RadioButton1);
        TForm1::Uncheck(form->RadioButton2);
    }
  }
};

TEST_F(PollFuzzTest, MillionRandomBytesOverBothLinks) {
  long lines = 0;
  SetLogSink([&](const QString&) { ++lines; });  // the widget log is not under test here
  // An image counts as loaded, so answers and entry sequences go out.
  ImageSize = 1;

  std::mt19937 rng(20261217);
  // Bytes weighted towards the alphabet, so the codes are exercised often.
  const uint8_t alphabet[] = {'0', '1', '2', '3', '4', '/', ':', ')', '.', '(', 0x09, '-', '+'};
  auto nextByte = [&] {
    return rng() % 2 ? alphabet[rng() % sizeof alphabet] : static_cast<uint8_t>(rng());
  };

  // Serial: random chunks queued at the port, every queued byte handled in one poll.
  FakeSerialPort port;
  port.Attach();
  Model serial;
  long sent = 0;
  while (sent < 500'000) {
    if (rng() % 50 == 0) RandomTarget(rng);
    const bool targetChosen = form->RadioButton1->isChecked() || form->RadioButton2->isChecked();
    const int chunk = 1 + rng() % 64;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < chunk; ++i) bytes.push_back(nextByte());
    port.input.insert(port.input.end(), bytes.begin(), bytes.end());
    form->Timer1Timer();
    if (!targetChosen) {
      ASSERT_EQ(port.input.size(), bytes.size());  // nothing read without a target
      port.input.clear();
      continue;
    }
    ASSERT_TRUE(port.input.empty());
    // ')' clears the target part way through a chunk: model that as the poll sees it.
    for (uint8_t b : bytes) Observe(b, true, serial);
    CheckInvariants(serial);
    for (const auto& w : port.writes) ASSERT_LE(w.size(), 1u);  // answers and entries: a byte a write
    port.writes.clear();
    sent += chunk;
  }
  ComHandle = nullptr;
  ComOpen = false;

  // HID: one byte per poll, as the reader delivers it. There is no reader thread here, so the
  // target buttons' handlers (which would close the link) are kept out of the way.
  form->RadioButton1->blockSignals(true);
  form->RadioButton2->blockSignals(true);
  kwsim::FakeHidDevice device;
  HidOutReportLength = 65;
  HidHandle = &device;
  HidOpen = true;
  Model hid = serial;
  for (long i = 0; i < 500'000; ++i) {
    if (rng() % 50 == 0) RandomTarget(rng);
    const bool targetChosen = form->RadioButton1->isChecked() || form->RadioButton2->isChecked();
    const uint8_t b = nextByte();
    HidReadRequest = false;
    HidByte = b;
    HidByteReady.store(true, std::memory_order_release);
    form->Timer1Timer();
    ASSERT_FALSE(HidByteReady);
    Observe(b, targetChosen, hid);
    CheckInvariants(hid);
    const bool asks = b == '+' || !IsStatusCode(b) || ((b == '1' || b == '2') && targetChosen);
    ASSERT_EQ(HidReadRequest.load(), asks) << int(b);
    if (i % 1000 == 0) device.ClearWritten();
  }
  HidOpen = false;
  HidHandle = nullptr;
  EXPECT_GT(lines, 100'000);
}
