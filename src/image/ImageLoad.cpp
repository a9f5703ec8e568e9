// Loading a firmware file into memory (Button2 and File > Open).
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QLabel>
#include <QRadioButton>

#include "app/LinkState.h"
#include "app/TForm1.h"
#include "image/Firmware.h"
#include "text/AppendLog.h"
#include "text/EscapeControlsQt.h"
#include "text/Texts.h"

// Gets a path, from the hook when one is set and otherwise from the dialog, and opens it. It then
// preselects the radio button the name suggests and reads the file into ImageData. On a whole read
// it resets the view, counter and gauge, logs the name and size, shows the file and disables both
// target buttons.
void TForm1::Button2Click() {
  QString path;
  if (OpenDialogHook) {
    path = OpenDialogHook();
  } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    path = OpenDialog1->selectedFiles().constFirst();
  }
  // An empty path means cancelled, and nothing changes.
  if (path.isEmpty()) return;

  FirmwareFile file;
  if (!file.Open(path)) {
    AppendLog(Txt(FileTexts, file.Failure() == FileOpenFailure::TooLarge ? 6 : 4));
    return;
  }
  const uint32_t size = file.Size();

  // Checking a button behaves as a click: its handler runs only when the state changes.
  switch (SuggestTarget(path)) {
    case SuggestedTarget::Console: RadioButton1->setChecked(true); break;
    case SuggestedTarget::Furnace: RadioButton2->setChecked(true); break;
    case SuggestedTarget::None: break;
  }

  std::unique_ptr<uint8_t[]> buffer = AllocateImage(size);
  if (!buffer) {
    AppendLog(Txt(FileTexts, 4));
    return;
  }
  // ImageData and ImageSize take the new buffer before reading, so after a short read they hold it
  // rather than the previous image.
  ImageData = std::move(buffer);
  ImageSize = size;
  const int64_t count = file.ReadAll(ImageData.get());
  file.Close();

  if (count == static_cast<int64_t>(ImageSize)) {
    TxD->clear();
    StaticText1->setText(QStringLiteral("0"));
    CGauge->setValue(0);
    AppendLog(Txt(FileTexts, 0) + kw::EscapeControls(FirmwareBaseName(path)) + Txt(FileTexts, 1) +
              QString::asprintf("%lu", static_cast<unsigned long>(ImageSize)) + Txt(FileTexts, 2));
    TxD->setPlainText(FirmwareViewText(ImageData.get(), ImageSize));
    RadioButton1->setEnabled(false);
    RadioButton2->setEnabled(false);
  } else {
    // A short or failed read logs only this line, leaving the view, counter, gauge and target
    // buttons as they were.
    AppendLog(Txt(FileTexts, 3));
  }
}
