/*
 * The POSIX side of kw::fs, where only '/' separates names and reads use pread at an explicit
 * offset, leaving the file position alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/FirmwareSystem.h"

namespace kw::fs {

const char* const kNameSeparators = "/";

int OpenForReading(const std::string& path) {
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool Describe(int fd, bool& regular, uint64_t& size) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  regular = S_ISREG(st.st_mode);
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t ReadAt(int fd, uint8_t* buf, size_t count, uint64_t offset) {
  return ::pread(fd, buf, count, static_cast<off_t>(offset));
}

void Close(int fd) { ::close(fd); }

}  // namespace kw::fs
