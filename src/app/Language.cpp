// Language switching (the window's texts and Qt's own), the About box and hints.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/Application.h"
#include "app/VersionRecord.h"
#include "app/TForm1.h"
#include "text/AccessibleNames.h"
#include "text/Texts.h"

namespace {
// Qt's own texts follow the window's language. The file dialog's side bar keeps the names it was given
// ("Computer"), so it is given them again.
void UseQtTexts(TForm1& form) {
  if (auto* app = KilnwiseApplication::Instance()) app->UseQtTexts(static_cast<uint8_t>(form.Language()));
  form.OpenDialog1->setSidebarUrls(form.OpenDialog1->sidebarUrls());
}
}  // namespace

void TForm1::Russian1Click() {
  if (language_ == kRussian) return;
  language_ = kRussian;
  UseQtTexts(*this);
  Russian1->setChecked(true);
  English1->setChecked(false);
  UpdateFormText();
}

void TForm1::English1Click() {
  if (language_ == kEnglish) return;
  language_ = kEnglish;
  UseQtTexts(*this);
  Russian1->setChecked(false);
  English1->setChecked(true);
  UpdateFormText();
}

void TForm1::UpdateFormText() {
  File1->setTitle(Txt(MenuTexts, 0));
  Open1->setText(Txt(MenuTexts, 1));
  Exit1->setText(Txt(MenuTexts, 2));
  Action1->setTitle(Txt(MenuTexts, 3));
  Programm1->setText(Txt(MenuTexts, 4));
  Reset1->setText(Txt(MenuTexts, 8));
  Help1->setTitle(Txt(MenuTexts, 6));
  About1->setText(Txt(MenuTexts, 7));
  Button1->setText(Txt(FormTexts, 4));
  SetHint(Button1, Txt(HintTexts, 1));
  Button2->setText(Txt(FormTexts, 3));
  SetHint(Button2, Txt(HintTexts, 0));
  RadioGroup1->setTitle(Txt(FormTexts, 0));
  RadioButton1->setText(Txt(FormTexts, 1));
  SetHint(RadioButton1, Txt(HintTexts, 3));
  RadioButton2->setText(Txt(FormTexts, 2));
  SetHint(RadioButton2, Txt(HintTexts, 4));
  Label1->setText(Txt(FormTexts, 7));
  SetHint(TxD, Txt(HintTexts, 5));
  SetHint(Messages, Txt(HintTexts, 6));
  SetHint(bbBR, Txt(HintTexts, 7));
  if (ComboBox1->isEnabled()) {
    ComboBox1->setEditText(Txt(FormTexts, 5));
    SetHint(ComboBox1, Txt(HintTexts, 2));
  }
  UpdateAccessibleNames();
}

// What a screen reader says of each control, in the window's language: its caption where it has
// one, its hint otherwise; the counter and the bar say what they count. Nothing visible changes.
void TForm1::UpdateAccessibleNames() {
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(Button1), static_cast<QAbstractButton*>(Button2),
                             static_cast<QAbstractButton*>(RadioButton1), static_cast<QAbstractButton*>(RadioButton2)}) {
    b->setAccessibleName(b->text());
  }
  RadioGroup1->setAccessibleName(RadioGroup1->title());
  Label1->setAccessibleName(Label1->text());
  auto name = [this](NamedView view) { return QString::fromStdString(TextIn(AccessibleName(view), language_)); };
  bbBR->setAccessibleName(name(NamedView::ResetButton));
  ComboBox1->setAccessibleName(name(NamedView::PortBox));
  ComboBox1->lineEdit()->setAccessibleName(name(NamedView::PortBox));
  TxD->setAccessibleName(name(NamedView::FirmwareView));
  Messages->setAccessibleName(name(NamedView::Log));
  StaticText1->setAccessibleName(name(NamedView::Counter));
  CGauge->setAccessibleName(name(NamedView::Gauge));
}

void TForm1::About1Click() {
  ShowMessageBox(QString::fromStdString(kw::AboutText(language_)), Txt(MenuTexts, 7), QMessageBox::Information,
                 QMessageBox::Ok, BoxLines::Whole);
}

void TForm1::ShowHint() { StatusPanel0->setText(ApplicationHint()); }
