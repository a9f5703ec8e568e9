/*
 * Joins the current time stamp and the text with no separator between them.
 */
#include "text/LogLine.h"

std::string LogLine(std::string_view text) {
  std::string line = LogTimeStamp();
  line += text;
  return line;
}
