/*
 * Keeps one process-wide sink, replaced by SetLogSink, and hands it each text prefixed with the
 * local time; while no sink is set, lines are dropped.
 */
#include "text/AppendLog.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace {
LogSink& Sink() {
  static LogSink sink;
  return sink;
}

// The locale's long time format with the time zone field taken out.
QString TimeFormat() {
  static const QString format = [] {
    QString f = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removes the zone field with its surrounding blanks, e.g. 'h:mm:ss t' becomes 'h:mm:ss'; the
    // result is built once per process.
    f.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    f = f.trimmed();
    return f.isEmpty() ? QStringLiteral("HH:mm:ss") : f;
  }();
  return format;
}
}  // namespace

void SetLogSink(LogSink sink) { Sink() = std::move(sink); }

QString LogTimeStamp() { return QLocale::system().toString(QTime::currentTime(), TimeFormat()); }

void AppendLog(const QString& text) {
  const QString line = LogTimeStamp() + text;
  if (Sink()) Sink()(line);
}
