/*
 * Runs a simulated furnace controller on a pseudo-terminal for the main window. Start must succeed
 * before Prepare or PortPath can report the simulator's port; without it both leave the port list
 * and path empty.
 */
#include "app/Demo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "PtySimulator.h"
#include "app/TForm1.h"
#include "link/SerialPort.h"

namespace {
const char* const kSampleName = "furn_demo.hex";
}

QString SampleDirectory() {
  // Searches beside the executable first, then the install directory, then the source tree. The
  // first one holding the sample gives its canonical path, and none gives an empty string.
  const QStringList candidates = {
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/kilnwise")),
      QStringLiteral(KILNWISE_SAMPLE_INSTALL_DIR),
      QStringLiteral(KILNWISE_SAMPLE_SOURCE_DIR),
  };
  for (const QString& dir : candidates) {
    if (QFileInfo::exists(QDir(dir).filePath(QString::fromLatin1(kSampleName)))) {
      return QDir(dir).canonicalPath();
    }
  }
  return {};
}

Demo::Demo(bool paced, double lineBytesPerSecond) : paced_(paced), lineBytesPerSecond_(lineBytesPerSecond) {}

Demo::~Demo() {
  if (sim_) sim_->Stop();
}

bool Demo::Start(QString* error, std::function<std::vector<std::string>()> otherPorts) {
  if (!otherPorts) otherPorts = kw::PortProbeNames;
  kwsim::PtyOptions options;
  options.config.controller = kwsim::Controller::Furnace;
  options.config.generation = kwsim::Generation::V2_0;
  options.paced = paced_;
  // Zero or a negative rate keeps the simulator's own default.
  if (lineBytesPerSecond_ > 0) options.lineBytesPerSecond = lineBytesPerSecond_;
  sim_ = std::make_unique<kwsim::PtySimulator>(options);
  std::string why;
  if (!sim_->Start(&why)) {
    if (error) *error = QString::fromStdString(why);
    // On failure the simulator is dropped, so PortPath returns empty and Prepare adds no port.
    sim_.reset();
    return false;
  }
  otherPorts_ = std::move(otherPorts);
  return true;
}

void Demo::Prepare(TForm1& form) const {
  if (sim_) {
    const std::string port = sim_->SlavePath();
    // The list is rebuilt on each call, with the simulator's port first and then whatever
    // otherPorts returns at that moment.
    form.SetPortCandidates([port, others = otherPorts_] {
      std::vector<std::string> ports{port};
      for (const std::string& p : others()) ports.push_back(p);
      return ports;
    });
  }
  const QString dir = SampleDirectory();
  if (dir.isEmpty()) return;
  form.OpenDialog1->setDirectory(dir);
  form.OpenDialog1->selectFile(QString::fromLatin1(kSampleName));
}

QString Demo::PortPath() const { return sim_ ? QString::fromStdString(sim_->SlavePath()) : QString(); }

QString Demo::SampleFile() const {
  const QString dir = SampleDirectory();
  return dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(kSampleName));
}
