// Standard error of kilnwise-cli: the time-stamped log lines and, on a terminal, one progress
// line that is rewritten in place after every block.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

// " 41%  1200/2900 bytes  850 B/s  2 s left" in the current Language. Without a measurable time
// yet, the rate and the time left are left out.
QString FormatProgress(uint32_t sent, uint32_t size, double seconds);

class CliConsole {
 public:
  using Writer = std::function<void(const QByteArray&)>;
  // terminal: whether the output is a terminal; only then is a progress line shown.
  CliConsole(Writer write, bool terminal);

  // One finished line; a progress line being shown is ended first.
  void Line(const QString& text);
  // Rewrites the progress line (nothing when not on a terminal).
  void Progress(uint32_t sent, uint32_t size, double seconds);
  // Ends a progress line being shown with a line break.
  void EndProgress();
  bool terminal() const { return terminal_; }

 private:
  Writer write_;
  bool terminal_;
  bool progressShown_ = false;
  qsizetype progressLength_ = 0;
};

// Sends every AppendLog line to the console.
void InstallConsoleLogSink(CliConsole& console);
