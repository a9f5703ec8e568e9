// The C runtime of Windows: binary reads, no descriptor inheritance, no pread; names are opened
// wide, so that a name outside the ANSI code page opens too.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "image/FirmwareSystem.h"
#include "text/Utf.h"

namespace kw::fs {

const char* const kNameSeparators = "/\\:";

int OpenForReading(const std::string& path) {
  const std::u16string utf16 = Utf16Of(path);
  return ::_wopen(std::wstring(utf16.begin(), utf16.end()).c_str(), O_RDONLY | O_BINARY | O_NOINHERIT);
}

bool Describe(int fd, bool& regular, uint64_t& size) {
  struct _stat64 st{};
  if (::_fstat64(fd, &st) != 0 || st.st_size < 0) return false;
  regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

int64_t ReadAt(int fd, uint8_t* buf, size_t count, uint64_t offset) {
  if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return ::_read(fd, buf, static_cast<unsigned>(count));
}

void Close(int fd) { ::_close(fd); }

}  // namespace kw::fs
