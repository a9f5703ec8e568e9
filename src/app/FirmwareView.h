// The loaded bytes as text for the file view.
#pragma once

#include <QString>
#include <cstdint>

// Latin-1, CR LF and lone CR as line breaks, other control bytes shown as '.', and very long
// lines broken so that the view stays responsive. For the view only: the bytes sent are the
// loaded ones, unchanged.
QString FirmwareViewText(const uint8_t* data, uint32_t size);
