// Process entry: the application object, the main window and the event loop.
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "app/Application.h"
#include "app/Demo.h"
#include "app/TForm1.h"

namespace {

struct Options {
  QCommandLineOption demo{
      QStringLiteral("demo"),
      QStringLiteral("Start a simulated furnace controller (bootloader v2.0, real line rate) on a "
                     "pseudo-terminal, list its port first and offer the sample firmware file.")};
  QCommandLineOption english{
      QStringLiteral("english"), QStringLiteral("Switch to English after start, as the Language menu does.")};
  QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                QStringLiteral("Save a PNG of the window to <file> and quit."),
                                QStringLiteral("file")};

  void AddTo(QCommandLineParser& parser) const {
    parser.setApplicationDescription(
        QStringLiteral("Kilnwise writes new firmware into furnace and console controllers through "
                       "their bootloaders, over a serial port or USB HID."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(demo);
    parser.addOption(english);
    parser.addOption(screenshot);
  }
};

// --help and --version need no screen: they are answered before the GUI starts.
bool AsksOnlyForInformation(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--help" || a == "-h" || a == "-?" || a == "--help-all" || a == "--version" || a == "-v") {
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options;
  QCommandLineParser parser;
  options.AddTo(parser);
  if (AsksOnlyForInformation(argc, argv)) {
    QCoreApplication info(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kilnwise"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.33"));
    parser.process(info);  // prints and exits
    return 0;
  }

  KilnwiseApplication app(argc, argv);
  parser.process(app);

  Demo simulated;
  if (parser.isSet(options.demo)) {
    QString error;
    if (!simulated.Start(&error)) {
      std::fprintf(stderr, "kilnwise: the demo controller cannot start: %s\n", qPrintable(error));
      return 1;
    }
    std::printf("Demo: a simulated furnace controller (bootloader v2.0) answers on %s.\n"
                "Load %s, choose that port from the list and press \"Прошивка\".\n",
                qPrintable(simulated.PortPath()), qPrintable(simulated.SampleFile()));
    std::fflush(stdout);
  }

  return RunMainWindow([&] {
    auto form = std::make_unique<TForm1>();
    if (parser.isSet(options.demo)) simulated.Prepare(*form);
    if (parser.isSet(options.english)) form->English1Click();
    if (parser.isSet(options.screenshot)) {
      const QString file = parser.value(options.screenshot);
      TForm1* w = form.get();
      QTimer::singleShot(500, w, [w, file] {
        if (!w->grab().save(file, "PNG")) {
          std::fprintf(stderr, "kilnwise: cannot write %s\n", qPrintable(file));
        }
        w->close();
      });
    }
    return form;
  });
}
