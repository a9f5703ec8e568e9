// The poll: status codes from the serial port and from the HID reader, and the reactions.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "boot/Entry.h"
#include "boot/Protocol.h"
#include "boot/StatusCodes.h"
#include "link/SerialLink.h"
#include "text/AppendLog.h"

namespace {
// RadioButton2 selects the furnace and RadioButton1 the console. If both are checked the furnace
// wins; neither gives Target::None, which stops the serial step.
Target CheckedTarget(const TForm1& form) {
  if (form.RadioButton2->isChecked()) return Target::Furnace;
  if (form.RadioButton1->isChecked()) return Target::Console;
  return Target::None;
}

// Restarts the poll timer however the poll ends.
struct RestartOnExit {
  QTimer* timer;
  ~RestartOnExit() { timer->start(); }
};
}  // namespace

void TForm1::Timer1Timer() {
  Timer1->stop();
  // Stopping first keeps a slow step from being re-entered by the next tick; the guard restarts
  // the timer on every return, early or not.
  RestartOnExit restart{Timer1};
  SerialStep();
  HidStep();
}

void TForm1::SerialStep() {
  uint32_t waiting = 0;
  if (!ComBytesWaiting(waiting) || waiting == 0 || CheckedTarget(*this) == Target::None) return;
  // One byte more than reported and zero-filled; the buffer lives only for this call.
  RxBuffer.reset(new uint8_t[static_cast<size_t>(waiting) + 1]());
  uint32_t got = 0;
  if (ComReceive(RxBuffer.get(), waiting, got)) {
    for (uint32_t i = 0; i < got; ++i) ApplyReaction(RxBuffer[i], false);
  }
  RxBuffer.reset();
}

void TForm1::HidStep() {
  if (!HidByteReady.load(std::memory_order_acquire)) return;
  // The flag is cleared before the byte is read, and the acquire load makes the byte stored before
  // the flag was set visible here.
  HidByteReady.store(false);
  const uint8_t code = HidByte.load(std::memory_order_relaxed);
  ApplyReaction(code, true);
  // After the furnace erase code, or any byte that is not a status code, the reader is asked for
  // another report. Other status codes leave HidReadRequest as the reactions set it.
  if (code == kw::proto::kFurnaceErase || !IsStatusCode(code)) HidReadRequest = true;
}

void TForm1::ApplyReaction(uint8_t code, bool viaHid) {
  // Actions are applied in the order ReactTo returns them. viaHid chooses the link for answers and
  // entry sequences.
  for (const CodeAction& a : ReactTo(code, CheckedTarget(*this), ImageSize != 0)) {
    switch (a.kind) {
      case ActionKind::SetBootloaderV3: BootloaderV3 = a.flag; break;
      case ActionKind::SetStaticText: StaticText1->setText(a.text); break;
      case ActionKind::Log: AppendLog(a.text); break;
      case ActionKind::Answer: SendAnswer(a.byte, viaHid); break;
      case ActionKind::SendEntrySequence:
        if (viaHid) {
          TransHidBootSequence();
        } else {
          TransBootSequence();
        }
        break;
      case ActionKind::EnableProgramming:
        Button1->setEnabled(true);
        Programm1->setEnabled(true);
        break;
      case ActionKind::CompletedControls:
        Uncheck(RadioButton1);
        Uncheck(RadioButton2);
        RadioButton1->setEnabled(true);
        RadioButton2->setEnabled(true);
        bbBR->setEnabled(true);
        Reset1->setEnabled(true);
        Button2->setEnabled(true);
        Open1->setEnabled(true);
        break;
      case ActionKind::ClearProgramming: Programming = false; break;
      case ActionKind::SetEntryAcknowledged: EntryAcknowledged = true; break;
    }
  }
}

void TForm1::TransBootSequence() { SendSerialEntry(CheckedTarget(*this)); }

void TForm1::TransHidBootSequence() { SendHidEntry(CheckedTarget(*this)); }

void TForm1::bbBRClick() { SendResetCommand(); }
