// The one way a line enters the message log.
#pragma once

#include <QString>
#include <functional>

// Where finished log lines go: the window's Messages, or standard error in the command line.
using LogSink = std::function<void(const QString& line)>;
void SetLogSink(LogSink sink);

// The current local time of day in the locale's long time format, without a time zone name.
QString LogTimeStamp();

// Appends the time stamp joined with text, as one line.
void AppendLog(const QString& text);
