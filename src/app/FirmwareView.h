// The loaded bytes as text for the file view (kw::FirmwareViewText, as a QString).
#pragma once

#include <QString>
#include <cstdint>

#include "text/FirmwareView.h"

inline QString FirmwareViewText(const uint8_t* data, uint32_t size) {
  return QString::fromStdU16String(kw::FirmwareViewText(data, size));
}
