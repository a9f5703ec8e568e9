// The loaded bytes as text for the firmware view, the same in every window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// Latin-1, CR LF and lone CR as line breaks (written as lineBreak), other control bytes shown as
// '.', and very long lines broken so that the view stays responsive. For the view only: the
// bytes sent are the loaded ones, unchanged.
std::u16string FirmwareViewText(const uint8_t* data, uint32_t size, std::u16string_view lineBreak = u"\n");

}  // namespace kw
