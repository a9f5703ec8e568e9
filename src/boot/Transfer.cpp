// The firmware transfer (Button1 and Action > Programming).
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cstring>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "boot/BlockPlan.h"
#include "boot/Protocol.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"
#include "text/AppendLog.h"
#include "text/Texts.h"

namespace {
void ProcessPendingMessages() { QCoreApplication::processEvents(); }
// Waits for an event: the 1 ms poll timer keeps these waits short.
void WaitForMessages() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
}  // namespace

void TForm1::ShowBlockProgress() {
  const uint32_t position = static_cast<uint32_t>(SendPosition);
  const uint32_t percent = ProgressPercent(position, ImageSize);
  StaticText1->setText(QString::number(position));
  CGauge->setValue(static_cast<int>(percent));
  const QString title = QString::asprintf("Kilnwise: %i%%", static_cast<int>(percent));
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
}

void TForm1::ShowFinalProgress() {
  StaticText1->setText(QString::number(ImageSize));
  CGauge->setValue(100);
  const QString title = QStringLiteral("Kilnwise: 100%");
  QGuiApplication::setApplicationDisplayName(title);
  setWindowTitle(title);
}

void TForm1::Button1Click() {
  if (ImageSize == 0) {
    AppendLog(Txt(FileTexts, 5));
    return;
  }
  Button1->setEnabled(false);
  Programm1->setEnabled(false);
  Button2->setEnabled(false);
  bbBR->setEnabled(false);
  Reset1->setEnabled(false);
  Open1->setEnabled(false);
  Programming = true;

  if (BootloaderV3 && (RadioButton1->isChecked() || RadioButton2->isChecked())) {
    if (RadioButton1->isChecked()) AppendLog(Txt(DeviceTexts, 5));
    if (ComOpen) {
      TransBootSequence();
    } else if (HidOpen) {
      TransHidBootSequence();
    }
    while (!EntryAcknowledged) WaitForMessages();
    EntryAcknowledged = false;
  }
  if (Programming) AppendLog(Txt(TransferTexts, 2));
  SendPosition = 0;

  // The first failed write ends the transfer: a stream with a gap would only corrupt the
  // controller's program.
  bool lastWriteOk = false;
  bool writeFailed = false;
  auto record = [&](bool ok) {
    lastWriteOk = ok;
    if (!ok) writeFailed = true;
  };

  const bool serial = ComOpen;
  const bool hid = !serial && HidOpen;
  const uint16_t reportLength = HidOutReportLength;
  if (hid && reportLength < 2) {
    record(false);  // no payload fits such a report
  } else if (serial || hid) {
    const uint32_t payload = serial ? kw::proto::kSerialBlockSize : reportLength - 1u;
    std::vector<uint8_t> report;
    if (hid) {
      report.assign(reportLength, 0);
      report[0] = kw::proto::kOutputReportId;
    }
    for (const TransferBlock& block : PlanBlocks(ImageSize, payload)) {
      if (!Programming) break;
      const uint8_t* bytes = ImageData.get() + block.offset;
      if (!block.last) {
        if (serial) {
          record(ComSend(bytes, block.length));
        } else {
          std::memcpy(report.data() + 1, bytes, block.length);
          record(HidWriteReport(report.data(), report.size()));
        }
        ShowBlockProgress();
        if (writeFailed) break;
        ProcessPendingMessages();
        SendPosition = static_cast<int32_t>(block.offset + block.length);
      } else if (serial) {
        record(ComSend(bytes, block.length));
        ShowFinalProgress();
      } else {
        std::memcpy(report.data() + 1, bytes, block.length);
        std::memset(report.data() + 1 + block.length, 0, payload - block.length);
        // An input report asked for earlier must be delivered before the last report goes out.
        while (HidReadRequest) WaitForMessages();
        record(HidWriteReport(report.data(), report.size()));
        HidReadRequest = true;
        ShowFinalProgress();
      }
    }
  }

  if (writeFailed) {
    AppendLog(Txt(TransferTexts, 0));
  } else if (lastWriteOk && Programming) {
    AppendLog(Txt(TransferTexts, 1));
  }
  Programming = false;
}
