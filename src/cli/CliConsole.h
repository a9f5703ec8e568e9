// Standard error of kilnwise-cli: the time-stamped log lines and, on a terminal, one progress
// line that is rewritten in place as the bytes leave the port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// " 41%  1200/2900 bytes  850 B/s  2 s left" in the given language. Without a measurable time
// yet, the rate and the time left are left out.
std::string FormatProgress(uint32_t sent, uint32_t size, double seconds, unsigned language);

// Characters as a terminal counts them: UTF-8 continuation bytes take no column.
size_t TerminalColumns(const std::string& s);
// The text cut to at most `columns` such columns, never inside a UTF-8 character.
std::string CutToColumns(const std::string& s, size_t columns);

class CliConsole {
 public:
  using Writer = std::function<void(const std::string&)>;
  // terminal: whether the output is a terminal; only then is a progress line shown.
  CliConsole(Writer write, bool terminal, unsigned language);

  // One finished log line: the time stamp, then text. A progress line being shown is ended first.
  void Log(const std::string& text);
  // Rewrites the progress line (nothing when not on a terminal).
  void Progress(uint32_t sent, uint32_t size, double seconds);
  // Ends a progress line being shown with a line break.
  void EndProgress();
  // Several controllers: one progress line each (row of rows, named), kept as a block under the
  // log and redrawn in place; a log line goes above it. Nothing when not on a terminal.
  void ProgressRow(size_t row, size_t rows, const std::string& name, uint32_t sent, uint32_t size,
                   double seconds);
  // A controller's row once its run is over: its name and how it ended (only where a block of
  // rows is shown).
  void EndRow(size_t row, const std::string& name, const std::string& result);
  // A line as it is, without a time stamp (the summary).
  void Plain(const std::string& text);
  // The terminal's width in columns, asked at each drawing (0: not known); progress lines are cut
  // to it so that they never wrap (a wrapped line is not rewritten in place, and floods the screen).
  void SetWidth(std::function<size_t()> width) { width_ = std::move(width); }
  bool terminal() const { return terminal_; }
  unsigned language() const { return language_; }

 private:
  Writer write_;
  std::function<size_t()> width_;
  bool terminal_;
  unsigned language_;
  bool progressShown_ = false;
  size_t progressLength_ = 0;
  std::vector<std::string> rows_;  // the block of progress lines; empty when none is shown
  void EndLine();  // the single progress line
  std::string Fit(const std::string& line) const;
  void ClearRows();
  void DrawRows();
};
