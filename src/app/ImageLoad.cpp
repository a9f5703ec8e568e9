// Loading a firmware file into memory (Button2 and File > Open), and the check of its Intel HEX
// records before a controller is erased for it.
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>

#include "app/FirmwareView.h"
#include "app/TForm1.h"
#include "image/Firmware.h"
#include "image/HexCheckText.h"
#include "image/IntelHex.h"
#include "text/EscapeControls.h"

void TForm1::Button2Click() {
  QString path;
  if (setup_.openDialog) {
    path = setup_.openDialog();
  } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    path = OpenDialog1->selectedFiles().constFirst();
  }
  if (path.isEmpty()) return;

  const std::string native = path.toStdString();
  FirmwareFile file;
  if (!file.Open(native)) {
    AppendLog(Txt(FileTexts, file.Failure() == FileOpenFailure::TooLarge ? 6 : 4));
    return;
  }
  const uint32_t size = file.Size();
  std::shared_ptr<std::vector<uint8_t>> image = AllocateImage(size);
  const int64_t count = image ? file.ReadAll(image->data()) : -1;
  file.Close();
  // The bytes that would be sent are checked; an empty file is no image at all.
  const HexCheck check = image && size != 0 ? CheckIntelHex(image->data(), size) : HexCheck{};
  const bool damaged = !check.ok();
  // What was read counts as loaded, also after a short read (the rest stays zero); a transfer
  // already running goes on with its own copy. Loaded before the preselection, whose handler asks
  // about a damaged image.
  if (image) runner_->LoadImage(image, damaged);

  // Checking a button behaves as a click: its handler runs only when the state changes. A
  // damaged image preselects nothing and leaves no earlier choice standing.
  if (damaged) {
    Uncheck(RadioButton1);
    Uncheck(RadioButton2);
    if (runner_->session().target() != kw::Target::None) {
      runner_->ChooseTarget(kw::Target::None);
      FollowRunner();
    }
  } else {
    switch (SuggestTarget(native)) {
      case SuggestedTarget::Console: RadioButton1->setChecked(true); break;
      case SuggestedTarget::Furnace: RadioButton2->setChecked(true); break;
      case SuggestedTarget::None: break;
    }
  }

  if (!image) {
    AppendLog(Txt(FileTexts, 4));
    return;
  }
  const QString checkLine = QString::fromStdString(HexCheckLine(check, language_));

  if (count == static_cast<int64_t>(size)) {
    TxD->clear();
    StaticText1->setText(QStringLiteral("0"));
    CGauge->setValue(0);
    // A name comes from outside: it must not split, colour or forge a log line.
    AppendLog(Txt(FileTexts, 0) + QString::fromStdString(kw::EscapeControls(FirmwareBaseName(native))) +
              Txt(FileTexts, 1) +
              QString::asprintf("%lu", static_cast<unsigned long>(size)) + Txt(FileTexts, 2));
    if (size != 0) AppendLog(checkLine);
    TxD->setPlainText(FirmwareViewText(image->data(), size));
  } else {
    AppendLog(Txt(FileTexts, 3));
    if (damaged) AppendLog(checkLine);
  }
  // A sound image fixes the target; with a damaged one the user chooses and is asked.
  if (damaged || count == static_cast<int64_t>(size)) {
    RadioButton1->setEnabled(damaged);
    RadioButton2->setEnabled(damaged);
  }
}

