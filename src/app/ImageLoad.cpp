// Loading a firmware file into memory (Button2 and File > Open); LoadFirmware reads and checks
// it and says what the log shows.
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>

#include "app/FirmwareView.h"
#include "app/TForm1.h"
#include "image/FirmwareLoad.h"

void TForm1::Button2Click() {
  QString path;
  if (setup_.openDialog) {
    path = setup_.openDialog();
  } else if (OpenDialog1->exec() == QDialog::Accepted && !OpenDialog1->selectedFiles().isEmpty()) {
    path = OpenDialog1->selectedFiles().constFirst();
  }
  if (path.isEmpty()) return;

  const FirmwareLoad load = LoadFirmware(path.toStdString(), language_);
  auto log = [&] {
    for (const std::string& line : load.lines) AppendLog(QString::fromStdString(line));
  };
  if (!load.opened) {
    log();
    return;
  }
  // What was read counts as loaded, also after a short read (the rest stays zero); a transfer
  // already running goes on with its own copy. Loaded before the preselection, whose handler asks
  // about a damaged image.
  if (load.image) runner_->LoadImage(load.image, load.damaged);

  // Checking a button behaves as a click: its handler runs only when the state changes. A
  // damaged image preselects nothing and leaves no earlier choice standing.
  if (load.damaged) {
    Uncheck(RadioButton1);
    Uncheck(RadioButton2);
    if (runner_->session().target() != kw::Target::None) {
      runner_->ChooseTarget(kw::Target::None);
      FollowRunner();
    }
  } else {
    switch (load.suggested) {
      case SuggestedTarget::Console: RadioButton1->setChecked(true); break;
      case SuggestedTarget::Furnace: RadioButton2->setChecked(true); break;
      case SuggestedTarget::None: break;
    }
  }

  if (load.whole) {
    TxD->clear();
    StaticText1->setText(QStringLiteral("0"));
    CGauge->setValue(0);
  }
  log();
  if (load.whole) TxD->setPlainText(FirmwareViewText(load.image->data(), static_cast<uint32_t>(load.image->size())));
  // A sound image fixes the target; with a damaged one the user chooses and is asked.
  if (load.image && (load.damaged || load.whole)) {
    RadioButton1->setEnabled(load.damaged);
    RadioButton2->setEnabled(load.damaged);
  }
}
