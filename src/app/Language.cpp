// Qt's own texts in the window's language, the language and About commands, and the status
// line's hint.
#include <QFileDialog>
#include <QLabel>

#include "app/Application.h"
#include "app/TForm1.h"

void TForm1::Russian1Click() { form_->Activate(kw::ControlId::Russian1); }

void TForm1::English1Click() { form_->Activate(kw::ControlId::English1); }

void TForm1::About1Click() { form_->Activate(kw::ControlId::About1); }

// Qt's own texts (file dialog, message-box buttons) follow the window's language. The file
// dialog's side bar keeps the names it was given ("Computer"), so it is given them again.
void TForm1::LanguageChanged(unsigned language) {
  if (auto* app = KilnwiseApplication::Instance()) app->UseQtTexts(static_cast<uint8_t>(language));
  OpenDialog1->setSidebarUrls(OpenDialog1->sidebarUrls());
}

void TForm1::ShowHint() { StatusPanel0->setText(ApplicationHint()); }
