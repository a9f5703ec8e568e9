// Names that come from outside (file names, port names, a USB device's strings) shown in the
// log: control characters are written in a visible escaped form, so that no name can break,
// colour or forge a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// UTF-8 in, UTF-8 out. Escaped are: the C0 controls and DEL ("\r", "\n", "\t", "\x1b", ...),
// the C1 controls U+0080..U+009F ("\u009b"), the line and paragraph separators and the
// bidirectional overrides and isolates ("\u2028", "\u202e"), bytes that are not valid UTF-8
// ("\xff"). Everything else passes unchanged, the backslash too: it is how a Windows path is
// written ("C:\firmware\furn.hex"), and a name that spells out an escape cannot move the
// cursor, colour or split a line any more than other printable text can.
std::string EscapeControls(std::string_view utf8);

// The length of the valid UTF-8 sequence of more than one byte at s[i], with its code point;
// 0 for anything else (an ASCII byte, a stray or overlong sequence, a surrogate).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, uint32_t& cp);

}  // namespace kw
