#include "app/Application.h"

#include <exception>

#include "app/TForm1.h"

KilnwiseApplication::KilnwiseApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Kilnwise"));
  setApplicationDisplayName(QStringLiteral("Kilnwise"));
  setApplicationVersion(QStringLiteral("2.33"));
}

void KilnwiseApplication::SetMainForm(TForm1* form) {
  if (auto* app = qobject_cast<KilnwiseApplication*>(QCoreApplication::instance())) app->mainForm_ = form;
}

TForm1* KilnwiseApplication::MainForm() {
  auto* app = qobject_cast<KilnwiseApplication*>(QCoreApplication::instance());
  return app ? app->mainForm_.data() : nullptr;
}

bool KilnwiseApplication::notify(QObject* receiver, QEvent* event) {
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
  const QString title = QApplication::applicationDisplayName();
  if (TForm1* form = KilnwiseApplication::MainForm()) {
    form->ShowMessageBox(message, title, QMessageBox::Critical, QMessageBox::Ok);
    return;
  }
  if (TForm1::MessageBoxHook) {
    TForm1::MessageBoxHook({message, title, QMessageBox::Critical, QMessageBox::Ok});
    return;
  }
  QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok);
  box.exec();
}

int RunMainWindow(const std::function<std::unique_ptr<TForm1>()>& create) {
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
