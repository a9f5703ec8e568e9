// Loading a firmware file into memory (Button2 and File > Open).
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QLabel>
#include <QRadioButton>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "text/AppendLog.h"
#include "text/Texts.h"

void TForm1::Button2Click() {
  QString path;
  if (OpenDialogHook) {
    path = OpenDialogHook();
  } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    path = OpenDialog1->selectedFiles().constFirst();
  }
  if (path.isEmpty()) return;

  FirmwareFile file;
  if (!file.Open(path)) {
    AppendLog(Txt(FileTexts, 4));
    return;
  }
  const uint32_t size = file.Size();
  std::unique_ptr<uint8_t[]> buffer = AllocateImage(size);
  const int64_t count = buffer ? file.ReadAll(buffer.get()) : -1;
  file.Close();
  // The bytes that would be sent are checked; an empty file is no image at all.
  const HexCheck check = buffer && size != 0 ? CheckIntelHex(buffer.get(), size) : HexCheck{};
  const bool damaged = !check.ok();
  if (buffer) ImageDamaged = damaged;  // before the preselection, whose handler asks about it

  // Checking a button behaves as a click: its handler runs only when the state changes. A
  // damaged image preselects nothing and leaves no earlier choice standing.
  if (damaged) {
    Uncheck(RadioButton1);
    Uncheck(RadioButton2);
  } else {
    switch (SuggestTarget(path)) {
      case SuggestedTarget::Console: RadioButton1->setChecked(true); break;
      case SuggestedTarget::Furnace: RadioButton2->setChecked(true); break;
      case SuggestedTarget::None: break;
    }
  }

  if (!buffer) {
    AppendLog(Txt(FileTexts, 4));
    return;
  }
  ImageData = std::move(buffer);
  ImageSize = size;
  const QString checkLine = QString::fromStdU16String(HexCheckLine(check, Language));

  if (count == static_cast<int64_t>(ImageSize)) {
    TxD->clear();
    StaticText1->setText(QStringLiteral("0"));
    CGauge->setValue(0);
    AppendLog(Txt(FileTexts, 0) + FirmwareBaseName(path) + Txt(FileTexts, 1) +
              QString::asprintf("%lu", static_cast<unsigned long>(ImageSize)) + Txt(FileTexts, 2));
    if (ImageSize != 0) AppendLog(checkLine);
    TxD->setPlainText(FirmwareViewText(ImageData.get(), ImageSize));
  } else {
    AppendLog(Txt(FileTexts, 3));
    if (damaged) AppendLog(checkLine);
  }
  // A sound image fixes the target; with a damaged one the user chooses and is asked.
  if (damaged || count == static_cast<int64_t>(ImageSize)) {
    RadioButton1->setEnabled(damaged);
    RadioButton2->setEnabled(damaged);
  }
}

bool TForm1::TargetChoiceConfirmed(QRadioButton* chosen) {
  if (!ImageDamaged) return true;
  const auto answer = ShowMessageBox(Txt(CheckTexts, kCheckQuestion), Txt(CheckTexts, kCheckQuestionCaption),
                                     QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No);
  if (answer == QMessageBox::Yes) return true;
  Uncheck(chosen);
  return false;
}
