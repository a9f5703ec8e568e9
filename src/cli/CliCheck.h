// --check: a firmware file checked as a run would check it, without a port.
#pragma once

#include <functional>
#include <string>

// Reads the file, checks it as Intel HEX and writes the summary or the fault as one line to out
// (a file that cannot be read: one line to err). Returns 0 for a sound file, 2 otherwise. The
// texts are those of the log, in the given language, without the leading blank. With events
// (--json), the summary goes to err too, and events takes a log event and the result.
int CheckCliFile(const std::string& path, unsigned language,
                 const std::function<void(const std::string&)>& out,
                 const std::function<void(const std::string&)>& err,
                 const std::function<void(const std::string&)>& events = {});
