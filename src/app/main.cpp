// Process entry: the application object, the main window and the event loop.
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "app/Application.h"
#include "app/TForm1.h"

int main(int argc, char** argv) {
  KilnwiseApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Kilnwise writes new firmware into furnace and console controllers through "
                     "their bootloaders, over a serial port or USB HID."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a PNG of the window to <file> and quit."),
                                      QStringLiteral("file"));
  const QCommandLineOption english(QStringLiteral("english"),
                                   QStringLiteral("Switch to English after start (as the Language menu does)."));
  parser.addOption(screenshot);
  parser.addOption(english);
  parser.process(app);

  return RunMainWindow([&] {
    auto form = std::make_unique<TForm1>();
    if (parser.isSet(english)) form->English1Click();
    if (parser.isSet(screenshot)) {
      const QString file = parser.value(screenshot);
      TForm1* w = form.get();
      QTimer::singleShot(500, w, [w, file] {
        if (!w->grab().save(file, "PNG")) std::fprintf(stderr, "kilnwise: cannot write %s\n", qPrintable(file));
        w->close();
      });
    }
    return form;
  });
}
