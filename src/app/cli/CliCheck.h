// --check: a firmware file checked as a run would check it, without a port.
#pragma once

#include <QString>
#include <functional>

// Reads the file, checks it as Intel HEX and writes the summary or the fault as one line to out
// (a file that cannot be read: one line to err). Returns 0 for a sound file, 2 otherwise. The
// texts are those of the log, in the current Language, without the leading blank.
int CheckCliFile(const QString& path, const std::function<void(const QString&)>& out,
                 const std::function<void(const QString&)>& err);
