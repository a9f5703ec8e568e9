// The application object: an exception that escapes a handler is shown in an error box owned by
// the main window, and the event loop goes on. It keeps the application's title (the error box's
// caption) and Qt's own texts (file dialog, message-box buttons) in the window's language.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QTranslator;
class TForm1;

class KilnwiseApplication : public QApplication {
  Q_OBJECT
 public:
  KilnwiseApplication(int& argc, char** argv);
  ~KilnwiseApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;

  // The running application object, or null when there is none (or another kind).
  static KilnwiseApplication* Instance();

  // The main window, which owns the error box; empty before it exists and once it is gone
  // (also when its construction failed half-way).
  static void SetMainForm(TForm1* form);
  static TForm1* MainForm();

  // The application's title. It is no window's caption: each window shows its own title alone.
  const QString& Title() const { return title_; }
  void SetTitle(const QString& title) { title_ = title; }

  // Qt's own texts in the window's language (0 Russian, 1 English). Qt's built-in texts are
  // English; Russian ones come from Qt's translation catalogue, when it is installed.
  void UseQtTexts(uint8_t language);
  // Whether Russian Qt texts are in use now.
  bool QtTextsTranslated() const;

  // Tests answer an error box that has no window to own it here (text, caption); null: the real
  // box.
  using ErrorBoxHook = std::function<void(const QString& text, const QString& caption)>;
  void SetErrorBoxHook(ErrorBoxHook hook) { errorBoxHook_ = std::move(hook); }
  const ErrorBoxHook& errorBoxHook() const { return errorBoxHook_; }

 private:
  QString title_ = QStringLiteral("Kilnwise");
  std::unique_ptr<QTranslator> qtTexts_;
  bool qtTextsInstalled_ = false;
  QPointer<TForm1> mainForm_;
  ErrorBoxHook errorBoxHook_;
};

// Shows an error box with message, the application's title as caption and an error icon,
// owned by the main window when there is one.
void ShowException(const QString& message);

class TForm1;
// Creates the main window, shows it and runs the event loop. An exception escaping start-up is
// shown (a non-standard one as an empty box). Always returns 0.
int RunMainWindow(const std::function<std::unique_ptr<TForm1>()>& create);
