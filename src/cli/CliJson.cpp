/*
 * Builds one-line JSON objects by appending fields to a string that opens with the schema field,
 * and JsonString quotes text so that any value stays valid JSON. Each setter writes a comma, the
 * quoted key and a colon through Key, then the value, and returns the object so calls chain; Line
 * closes it.
 */
#include "cli/CliJson.h"

#include <cmath>
#include <cstdio>

#include "cli/CliTexts.h"
#include "text/EscapeControls.h"

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    uint32_t cp = 0;
    // ASCII bytes skip decoding; a length of 0 is written as U+FFFD and only that one byte is
    // skipped.
    const size_t n = static_cast<unsigned char>(c) < 0x80 ? 1 : kw::DecodeUtf8(text, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
    ++i;
  }
  return out + "\"";
}

// The brace is left open so that every field can begin with a comma.
JsonLine::JsonLine() : body_("{\"schema\":" + std::to_string(kCliJsonSchema)) {}

void JsonLine::Key(std::string_view key) {
  body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view value) {
  Key(key);
  body_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Number(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Seconds(std::string_view key, double value) {
  Key(key);
  char buf[40];
  // JSON has no NaN or infinity, so those become 0.000; 1.23456 gives 1.235.
  std::snprintf(buf, sizeof buf, "%.3f", std::isfinite(value) ? value : 0.0);
  body_ += buf;
  return *this;
}

JsonLine& JsonLine::Texts(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) body_ += ',';
    body_ += JsonString(values[i]);
  }
  body_ += ']';
  return *this;
}

JsonLine CliResultEvent(int exitCode) {
  JsonLine event;
  event.Text("event", "result").Text("result", CliResultWord(exitCode)).Number("exit", exitCode);
  event.Number("bytes", 0).Seconds("seconds", 0);
  return event;
}
