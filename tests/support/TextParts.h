// Taking a program's text apart, for tests: its lines, and the placeholders of a table's entry.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace kwtest {

// The lines of a text, without their line ends; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// The placeholders (%1 to %9) of a text, sorted, each as often as it stands there.
inline std::vector<std::string> Placeholders(const std::string& s) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '%' && s[i + 1] >= '1' && s[i + 1] <= '9') found.push_back(s.substr(i, 2));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kwtest
