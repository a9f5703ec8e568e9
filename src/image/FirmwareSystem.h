// What reading a firmware file asks of the system, as POSIX and Windows each provide it
// (FirmwarePosix.cpp, FirmwareWin32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kw::fs {

// What separates a file's name from its directory: on Windows '\', '/' and a drive's ':';
// elsewhere only '/', and ':' and '\' are characters of a name ("furn_2026-12-17T11:35.hex").
extern const char* const kNameSeparators;

// Opens the file (a UTF-8 name) for reading, never blocking (a FIFO or a device node cannot hang
// the window) and not inherited by child processes. -1 with errno set on failure.
int OpenForReading(const std::string& path);
// Whether the open file is a regular one, and its size. False when that cannot be told.
bool Describe(int fd, bool& regular, uint64_t& size);
// Reads up to count bytes at offset; the count read, 0 at the end, -1 with errno on failure.
int64_t ReadAt(int fd, uint8_t* buf, size_t count, uint64_t offset);
void Close(int fd);

}  // namespace kw::fs
