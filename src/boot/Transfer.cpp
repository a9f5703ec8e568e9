// The firmware transfer (Button1 and Action > Programming).
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "boot/BlockPlan.h"
#include "boot/SendImage.h"
#include "text/AppendLog.h"
#include "text/Texts.h"

namespace {
// Waits for an event: the 1 ms poll timer keeps these waits short.
void WaitForMessages() { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
}  // namespace

// ProgressPercent rounds down: for example, 1500 of 4096 bytes shows 36%.
void TForm1::ShowBlockProgress() {
  const uint32_t position = static_cast<uint32_t>(SendPosition);
  const uint32_t percent = ProgressPercent(position, ImageSize);
  StaticText1->setText(QString::number(position));
  CGauge->setValue(static_cast<int>(percent));
  const QString title = QString::asprintf("Kilnwise: %i%%", static_cast<int>(percent));
  SetApplicationTitle(title);
  setWindowTitle(title);
}

// Used for the last block, so the display ends on the full size and 100% whatever the rounding of
// earlier blocks.
void TForm1::ShowFinalProgress() {
  StaticText1->setText(QString::number(ImageSize));
  CGauge->setValue(100);
  const QString title = QStringLiteral("Kilnwise: 100%");
  SetApplicationTitle(title);
  setWindowTitle(title);
}

// With no image, only a log line is written and no control is touched. Otherwise six controls are
// disabled and not enabled again in this method.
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

  // The entry sequence is sent only to a v3 bootloader with a target checked. The loop then turns
  // the event loop until a status code sets EntryAcknowledged, and the flag is reset so the next
  // transfer waits again.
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
  // Programming may have been cleared while waiting, so the start line is logged only if it is
  // still set.
  if (Programming) AppendLog(Txt(TransferTexts, 2));
  SendPosition = 0;

  SendImageHooks hooks;
  // Read before each block, so clearing Programming from an event handler stops the sending.
  hooks.keepGoing = [] { return Programming; };
  hooks.written = [this](const TransferBlock& block) {
    if (block.last) {
      ShowFinalProgress();
    } else {
      ShowBlockProgress();
    }
  };
  hooks.betweenBlocks = [] { QCoreApplication::processEvents(); };
  // Waits until the requested input report has arrived and cleared HidReadRequest; it never
  // refuses.
  hooks.waitForRequestedReport = [] {
    while (HidReadRequest) WaitForMessages();
    return true;
  };
  const SendImageResult sent = SendImage(ImageData.get(), ImageSize, hooks);
  // A failed write wins; success is logged only when the last write went through and Programming
  // was not cleared, so a stopped transfer logs neither line.
  if (sent.writeFailed) {
    AppendLog(Txt(TransferTexts, 0));
  } else if (sent.lastWriteOk && Programming) {
    AppendLog(Txt(TransferTexts, 1));
  }
  Programming = false;
}
