// The application object: an exception that escapes a handler is shown in an error box owned by
// the main window, and the event loop goes on.
#pragma once

#include <QApplication>
#include <QPointer>

class TForm1;

class KilnwiseApplication : public QApplication {
  Q_OBJECT
 public:
  KilnwiseApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The main window, which owns the error box; empty before it exists and once it is gone
  // (also when its construction failed half-way).
  static void SetMainForm(TForm1* form);
  static TForm1* MainForm();

 private:
  QPointer<TForm1> mainForm_;
};

// Shows an error box with message, the application's title as caption and an error icon,
// owned by the main window when there is one.
void ShowException(const QString& message);

#include <functional>
#include <memory>

class TForm1;
// Creates the main window, shows it and runs the event loop. An exception escaping start-up is
// shown (a non-standard one as an empty box). Always returns 0.
int RunMainWindow(const std::function<std::unique_ptr<TForm1>()>& create);
