#include "cli/CliConsole.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "boot/Session.h"
#include "cli/CliTexts.h"
#include "text/LogLine.h"

namespace {
// Characters as the terminal counts them: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
}  // namespace

std::string FormatProgress(uint32_t sent, uint32_t size, double seconds, unsigned language) {
  const uint32_t percent = size == 0 || sent >= size ? 100 : kw::ProgressPercent(sent, size);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%3u%%  %u/%u ", percent, sent, size);
  std::string text = buf + TextIn(CliTexts[kCliProgressBytes], language);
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
  EndProgress();
  write_(LogLine(text) + "\n");
}

void CliConsole::Progress(uint32_t sent, uint32_t size, double seconds) {
  if (!terminal_) return;
  std::string text = FormatProgress(sent, size, seconds, language_);
  const size_t length = Columns(text);
  // Blanks over what is left of a longer line before.
  if (length < progressLength_) text.append(progressLength_ - length, ' ');
  progressLength_ = length;
  write_("\r" + text);
  progressShown_ = true;
}

void CliConsole::EndProgress() {
  if (!progressShown_) return;
  write_("\n");
  progressShown_ = false;
  progressLength_ = 0;
}
