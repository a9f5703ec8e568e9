/*
 * Writes the command line's terminal output: log lines, a single progress line redrawn in place,
 * or a block of per-unit progress rows redrawn with ANSI cursor moves. Log erases the row block,
 * writes the line and draws the block again below it, so the rows stay at the bottom. Plain first
 * ends any progress, so text never lands on a progress line. On a non-terminal, the progress calls
 * do nothing.
 */
#include "cli/CliConsole.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "boot/Words.h"
#include "cli/CliTexts.h"
#include "text/LogLine.h"

// Counts UTF-8 code points by skipping continuation bytes, so a two-byte "ä" counts as one column.
size_t TerminalColumns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Cuts before the lead byte of the code point past the limit, never inside one: "aäb" cut to 2
// columns gives "aä".
std::string CutToColumns(const std::string& s, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n == columns) return s.substr(0, i);
    ++n;
  }
  return s;
}

std::string FormatProgress(uint32_t sent, uint32_t size, double seconds, unsigned language) {
  // A size of 0 or a full count shows 100%, which avoids dividing by zero.
  const uint32_t percent = size == 0 || sent >= size ? 100 : kw::ProgressPercent(sent, size);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%3u%%  %u/%u ", percent, sent, size);
  std::string text = buf + TextIn(CliTexts[kCliProgressBytes], language);
  // The rate and the time left appear only once some time has passed and some bytes have gone:
  // 2000 of 8000 bytes after 2 s gives 1000 per second and 6 s left.
  if (seconds > 0.001 && sent > 0) {
    const double rate = sent / seconds;
    const double left = std::ceil((size - sent) / rate);
    std::snprintf(buf, sizeof buf, "  %.0f ", rate);
    text += buf + TextIn(CliTexts[kCliProgressRate], language) + "  " +
            FormatText(TextIn(CliTexts[kCliProgressLeft], language),
                       {std::to_string(static_cast<long long>(left))});
  }
  return text;
}

CliConsole::CliConsole(Writer write, bool terminal, unsigned language)
    : write_(std::move(write)), terminal_(terminal), language_(language) {}

void CliConsole::Log(const std::string& text) {
  EndLine();
  ClearRows();
  write_(LogLine(text) + "\n");
  DrawRows();
}

void CliConsole::Plain(const std::string& text) {
  EndProgress();
  write_(text + "\n");
}

void CliConsole::ProgressRow(size_t row, size_t rows, const std::string& name, uint32_t sent,
                             uint32_t size, double seconds) {
  if (!terminal_) return;
  ClearRows();
  // The block grows to the largest row count asked for and does not shrink here; row is expected
  // to be below rows.
  rows_.resize(std::max(rows_.size(), rows));
  rows_[row] = name + "  " + FormatProgress(sent, size, seconds, language_);
  DrawRows();
}

// A row that was never drawn is ignored.
void CliConsole::EndRow(size_t row, const std::string& name, const std::string& result) {
  if (row >= rows_.size()) return;
  ClearRows();
  rows_[row] = name + "  " + result;
  DrawRows();
}

// A progress line as wide as the terminal less one column: a line that fills the last column
// leaves the cursor waiting to wrap on some terminals.
std::string CliConsole::Fit(const std::string& line) const {
  const size_t columns = width_ ? width_() : 0;
  return columns > 1 ? CutToColumns(line, columns - 1) : line;
}

// Back to the block's first line, and the block erased.
void CliConsole::ClearRows() {
  if (rows_.empty()) return;
  std::string up = "\r";
  // The cursor sits at the end of the last row, so it moves up one line less than the row count:
  // with 3 rows it writes "\r\x1b[2A\x1b[J", and the J erases to the end of the screen.
  if (rows_.size() > 1) up += "\x1b[" + std::to_string(rows_.size() - 1) + "A";
  write_(up + "\x1b[J");
}

// The block, left with the cursor at the end of its last line.
void CliConsole::DrawRows() {
  std::string text;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0) text += '\n';
    text += Fit(rows_[i]);
  }
  // No newline follows, which keeps the cursor where ClearRows expects it.
  if (!rows_.empty()) write_(text);
}

void CliConsole::Progress(uint32_t sent, uint32_t size, double seconds) {
  if (!terminal_) return;
  std::string text = Fit(FormatProgress(sent, size, seconds, language_));
  const size_t length = TerminalColumns(text);
  // Blanks over what is left of a longer line before.
  if (length < progressLength_) text.append(progressLength_ - length, ' ');
  progressLength_ = length;
  write_("\r" + text);
  progressShown_ = true;
}

void CliConsole::EndProgress() {
  // The rows stay on screen; a newline moves below them, and they are forgotten so later output
  // does not erase them.
  if (!rows_.empty()) {
    write_("\n");
    rows_.clear();
  }
  EndLine();
}

void CliConsole::EndLine() {
  // The newline is written only after a progress line, so ordinary output gets no blank lines.
  if (!progressShown_) return;
  write_("\n");
  progressShown_ = false;
  progressLength_ = 0;
}
