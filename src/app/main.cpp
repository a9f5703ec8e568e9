// Process entry: the application object, the main window and the event loop.
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "app/Application.h"
#include "app/Demo.h"
#include "app/TForm1.h"
#include "text/Version.h"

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

constexpr char kNoDisplay[] =
    "kilnwise: no display: start it from a desktop session or under xvfb-run "
    "(kilnwise-cli programs without one)\n";

bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// The window needs a display. Without one Qt ends the process with an abort and a long advice
// about plug-ins; a clear line and exit code 1 say it better. A platform the user chose with
// QT_QPA_PLATFORM (offscreen, vnc, ...) or -platform is theirs to judge.
bool DisplayAvailable(int argc, char** argv) {
  if (Set("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  }
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

// A display that is named but cannot be reached makes Qt's platform set-up fail fatally while
// the application object is made: the same one line then, instead of the abort and Qt's advice.
// Messages of the set-up are held back until it has succeeded.
bool g_startingGui = false;
QtMessageHandler g_previousHandler = nullptr;
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
std::vector<HeldMessage> g_held;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (g_startingGui) {
    if (type == QtFatalMsg) {
      [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNoDisplay, sizeof kNoDisplay - 1);
      std::_Exit(1);
    }
    g_held.push_back({type, context.category ? QByteArray(context.category) : QByteArray(), message});
    return;
  }
  if (g_previousHandler) g_previousHandler(type, context, message);
}

void ReleaseHeldMessages() {
  for (const HeldMessage& m : g_held) {
    const QMessageLogContext context(nullptr, 0, nullptr, m.category.isEmpty() ? nullptr : m.category.constData());
    OnQtMessage(m.type, context, m.text);
  }
  g_held.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options;
  QCommandLineParser parser;
  options.AddTo(parser);
  if (AsksOnlyForInformation(argc, argv)) {
    QCoreApplication info(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kilnwise"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kw::kVersion));
    parser.process(info);  // prints and exits
    return 0;
  }

  if (!DisplayAvailable(argc, argv)) {
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  g_previousHandler = qInstallMessageHandler(OnQtMessage);
  g_startingGui = true;
  KilnwiseApplication app(argc, argv);
  g_startingGui = false;
  ReleaseHeldMessages();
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

  bool screenshotFailed = false;
  const int rc = RunMainWindow([&] {
    auto form = std::make_unique<TForm1>();
    if (parser.isSet(options.demo)) simulated.Prepare(*form);
    if (parser.isSet(options.english)) form->English1Click();
    if (parser.isSet(options.screenshot)) {
      const QString file = parser.value(options.screenshot);
      TForm1* w = form.get();
      QTimer::singleShot(500, w, [w, file, &screenshotFailed] {
        if (!w->grab().save(file, "PNG")) {
          std::fprintf(stderr, "kilnwise: cannot write %s\n", qPrintable(file));
          screenshotFailed = true;
        }
        w->close();
      });
    }
    return form;
  });
  return screenshotFailed ? 1 : rc;
}
