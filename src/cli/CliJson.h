// One JSON object on one line, built field by field in the order written: the events of --json
// and the lines of the --audit record are written here and nowhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The version of the --json events and the --audit lines; every object carries it as "schema".
inline constexpr int kCliJsonSchema = 1;

class JsonLine {
 public:
  JsonLine();  // starts with "schema"
  JsonLine& Text(std::string_view key, std::string_view value);
  JsonLine& Number(std::string_view key, int64_t value);
  // Seconds and the like, to the millisecond.
  JsonLine& Seconds(std::string_view key, double value);
  JsonLine& Texts(std::string_view key, const std::vector<std::string>& values);
  // The object, closed, with its line end.
  std::string Line() const { return body_ + "}\n"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

// The event that ends a run, a list or a check: its result word and exit code; callers add
// their own fields.
JsonLine CliResultEvent(int exitCode);

// text as a JSON string, quotes included. Bytes that are not UTF-8 become U+FFFD, so that the
// line stays valid JSON whatever a file name holds.
std::string JsonString(std::string_view text);
