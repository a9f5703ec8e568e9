// Loading a firmware file into memory (Button2 and File > Open).
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>

#include "app/FirmwareView.h"
#include "app/TForm1.h"
#include "image/Firmware.h"

void TForm1::Button2Click() {
  QString path;
  if (OpenDialogHook) {
    path = OpenDialogHook();
  } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    path = OpenDialog1->selectedFiles().constFirst();
  }
  if (path.isEmpty()) return;

  const std::string native = path.toStdString();
  FirmwareFile file;
  if (!file.Open(native)) {
    AppendLog(Txt(FileTexts, 4));
    return;
  }
  const uint32_t size = file.Size();

  // Checking a button behaves as a click: its handler runs only when the state changes.
  switch (SuggestTarget(native)) {
    case SuggestedTarget::Console: RadioButton1->setChecked(true); break;
    case SuggestedTarget::Furnace: RadioButton2->setChecked(true); break;
    case SuggestedTarget::None: break;
  }

  std::shared_ptr<std::vector<uint8_t>> image = AllocateImage(size);
  if (!image) {
    AppendLog(Txt(FileTexts, 4));
    return;
  }
  const int64_t count = file.ReadAll(image->data());
  file.Close();
  // What was read counts as loaded, also after a short read (the rest stays zero); a transfer
  // already running goes on with its own copy.
  Apply(session_.OnImageLoaded(std::move(image)));

  if (count == static_cast<int64_t>(size)) {
    TxD->clear();
    StaticText1->setText(QStringLiteral("0"));
    CGauge->setValue(0);
    AppendLog(Txt(FileTexts, 0) + QString::fromStdString(FirmwareBaseName(native)) + Txt(FileTexts, 1) +
              QString::asprintf("%lu", static_cast<unsigned long>(size)) + Txt(FileTexts, 2));
    TxD->setPlainText(FirmwareViewText(session_.image()->data(), size));
    RadioButton1->setEnabled(false);
    RadioButton2->setEnabled(false);
  } else {
    AppendLog(Txt(FileTexts, 3));
  }
}
