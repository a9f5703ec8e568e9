// Demo mode: a simulated furnace controller (bootloader v2.0, paced at the real line rate) on a
// pseudo-terminal, its port first in the port list, and the sample firmware file offered by the
// file dialog. Lets a newcomer see the whole job work without a controller.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TForm1;
namespace kwsim {
class PtySimulator;
}

class Demo {
 public:
  // paced: hold the simulated line to 9600 baud, as a real controller's.
  // lineBytesPerSecond: the simulated line's rate (0: the real line's), for tests whose window
  // is held to a faster line.
  explicit Demo(bool paced = true, double lineBytesPerSecond = 0);
  ~Demo();
  // Starts the simulator; the window that Prepare readies lists its port before the ports that
  // otherPorts names.
  // False, with a reason, when no pseudo-terminal can be had.
  bool Start(QString* error, std::function<std::vector<std::string>()> otherPorts = {});
  // Lists the simulator's port first and offers the sample file in the window's file dialog.
  void Prepare(TForm1& form) const;
  QString PortPath() const;
  QString SampleFile() const;

 private:
  bool paced_;
  double lineBytesPerSecond_;
  std::function<std::vector<std::string>()> otherPorts_;
  std::unique_ptr<kwsim::PtySimulator> sim_;
};

// Where the sample firmware lives: installed data, or the source tree when run from a build.
QString SampleDirectory();
