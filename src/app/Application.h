// The application object: an exception that escapes a handler is shown in an error box owned by
// the main window, and the event loop goes on.
#pragma once

#include <QApplication>

class KilnwiseApplication : public QApplication {
  Q_OBJECT
 public:
  KilnwiseApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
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
