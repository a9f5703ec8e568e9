/*
 * Writes the command-line console output: finished lines go straight to the writer, while on a
 * terminal one progress line is redrawn in place after a carriage return. progressShown_ and
 * progressLength_ tie Progress, Line and EndProgress together, so that any finished line first
 * ends the progress line with a newline.
 */
#include "app/cli/CliConsole.h"

#include <cmath>
#include <utility>

#include "app/cli/CliTexts.h"
#include "text/AppendLog.h"

QString FormatProgress(uint32_t sent, uint32_t size, double seconds) {
  // The product is taken in 64 bits so sent * 100 cannot overflow; a zero size counts as complete.
  // Example: 1200 of 2900 gives 120000 / 2900 = 41.
  const uint32_t percent = size == 0 ? 100 : static_cast<uint32_t>(uint64_t{sent} * 100u / size);
  QString text = QString::asprintf("%3u%%  %u/%u ", percent, sent, size) + Txt(CliTexts, kCliProgressBytes);
  if (seconds > 0.001 && sent > 0) {
    const double rate = sent / seconds;
    // Example: 1200 bytes in about 1.41 s is 850 B/s, and the 1700 bytes left take 2 s, rounded
    // up.
    const double left = std::ceil((size - sent) / rate);
    text += QString::asprintf("  %.0f ", rate) + Txt(CliTexts, kCliProgressRate) + "  " +
            Txt(CliTexts, kCliProgressLeft).arg(static_cast<qlonglong>(left));
  }
  return text;
}

CliConsole::CliConsole(Writer write, bool terminal) : write_(std::move(write)), terminal_(terminal) {}

void CliConsole::Line(const QString& text) {
  EndProgress();
  write_((text + QChar('\n')).toUtf8());
}

void CliConsole::Progress(uint32_t sent, uint32_t size, double seconds) {
  if (!terminal_) return;
  QString text = FormatProgress(sent, size, seconds);
  const qsizetype length = text.size();
  // Blanks over what is left of a longer line before.
  if (length < progressLength_) text += QString(progressLength_ - length, QChar(' '));
  progressLength_ = length;
  write_((QChar('\r') + text).toUtf8());
  progressShown_ = true;
}

void CliConsole::EndProgress() {
  if (!progressShown_) return;
  write_(QByteArrayLiteral("\n"));
  progressShown_ = false;
  // Resetting the length keeps the next progress line from being padded against an old one.
  progressLength_ = 0;
}

void InstallConsoleLogSink(CliConsole& console) {
  SetLogSink([&console](const QString& line) { console.Line(line); });
}
