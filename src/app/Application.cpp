/*
 * Sets up the Qt application with its name and version, keeps a guarded pointer to the main window
 * and an optional Russian catalogue of Qt's texts, and sends every exception that escapes event
 * delivery or start-up to ShowException.
 */
#include "app/Application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

#include "app/TForm1.h"
#include "text/Version.h"

// No application display name is set: Qt would append it to every window's caption.
KilnwiseApplication::KilnwiseApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Kilnwise"));
  setApplicationVersion(QString::fromLatin1(kw::kVersion));
}

void KilnwiseApplication::SetMainForm(TForm1* form) {
  // Does nothing when the running application is not a KilnwiseApplication; the QPointer empties
  // itself when the window is destroyed, so MainForm then returns null.
  if (KilnwiseApplication* app = Instance()) app->mainForm_ = form;
}

TForm1* KilnwiseApplication::MainForm() {
  KilnwiseApplication* app = Instance();
  return app ? app->mainForm_.data() : nullptr;
}

KilnwiseApplication::~KilnwiseApplication() {
  // Removes the translator only if this object installed it.
  if (qtTextsInstalled_) removeTranslator(qtTexts_.get());
}

KilnwiseApplication* KilnwiseApplication::Instance() {
  return qobject_cast<KilnwiseApplication*>(QCoreApplication::instance());
}

void KilnwiseApplication::UseQtTexts(uint8_t language) {
  const bool russian = language == 0;
  // Only language 0 wants the catalogue, and it is loaded once. A failed load leaves qtTexts_
  // null, so a later Russian call tries again.
  if (russian && !qtTexts_) {
    auto catalogue = std::make_unique<QTranslator>();
    if (catalogue->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      qtTexts_ = std::move(catalogue);
    }
  }
  const bool wanted = russian && qtTexts_;
  // For example, a switch from 0 to 1 with the catalogue installed makes wanted false, so it is
  // removed and the flag drops to false. A call that repeats the current language returns here.
  if (wanted == qtTextsInstalled_) return;
  qtTextsInstalled_ = wanted ? installTranslator(qtTexts_.get())
                             : !removeTranslator(qtTexts_.get());
}

bool KilnwiseApplication::QtTextsTranslated() const { return qtTextsInstalled_; }

bool KilnwiseApplication::notify(QObject* receiver, QEvent* event) {
  // A handler's exception is shown and swallowed, and false reports the event as unhandled while
  // the loop goes on.
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return false;
}

void ShowException(const QString& message) {
  const KilnwiseApplication* app = KilnwiseApplication::Instance();
  const QString title = app ? app->Title() : QCoreApplication::applicationName();
  // Tries the main window first, then the test hook, and only then a plain message box.
  if (TForm1* form = KilnwiseApplication::MainForm()) {
    // The window's own error box: its caption is the application's title there too.
    form->ShowError(message);
    return;
  }
  if (app && app->errorBoxHook()) {
    app->errorBoxHook()(message, title);
    return;
  }
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
  box.exec();
}

int RunMainWindow(const std::function<std::unique_ptr<TForm1>()>& create) {
  // An exception from creating, showing or running the window is caught; the window is destroyed
  // on leaving this block, before 0 is returned.
  try {
    std::unique_ptr<TForm1> form = create();
    form->show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}
