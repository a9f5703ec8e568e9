#include "image/Firmware.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
// The C runtime of Windows: binary reads, no descriptor inheritance flags, no pread; names are
// opened wide, so that a name outside the ANSI code page opens too.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include "text/Utf.h"

#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif
#define O_NOCTTY 0
#define O_NONBLOCK O_BINARY
namespace {
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buf, static_cast<unsigned>(count));
}
int OpenUtf8(const std::string& path, int flags) {
  const std::u16string utf16 = kw::Utf16Of(path);
  return ::_wopen(std::wstring(utf16.begin(), utf16.end()).c_str(), flags);
}
}  // namespace
#else
namespace {
int OpenUtf8(const std::string& path, int flags) { return ::open(path.c_str(), flags); }
}  // namespace
#endif

std::string FirmwareBaseName(const std::string& path) {
  // On Windows '\', '/' and a drive's ':' separate; elsewhere only '/' does, and ':' and '\' are
  // characters of a name ("furn_2026-12-17T11:35.hex").
#ifdef _WIN32
  const std::size_t cut = path.find_last_of("/\\:");
#else
  const std::size_t cut = path.find_last_of('/');
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

SuggestedTarget SuggestTarget(const std::string& path) {
  const std::string name = FirmwareBaseName(path);
  if (name.empty()) return SuggestedTarget::None;
  const char c = name.front();
  if (c == 'c' || c == 'C') return SuggestedTarget::Console;
  if (c == 'f' || c == 'F') return SuggestedTarget::Furnace;
  return SuggestedTarget::None;
}

FirmwareFile::~FirmwareFile() { Close(); }

bool FirmwareFile::Open(const std::string& path) {
  Close();
  failure_ = FileOpenFailure::Unreadable;
  if (path.empty()) {
    failure_ = FileOpenFailure::Missing;
    return false;
  }
  // Non-blocking open, so that a FIFO or a device node cannot hang the window.
  const int fd = OpenUtf8(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENOTDIR: failure_ = FileOpenFailure::Missing; break;
      case EACCES:
      case EPERM: failure_ = FileOpenFailure::NoAccess; break;
      case EISDIR: failure_ = FileOpenFailure::NotRegular; break;
      default: failure_ = FileOpenFailure::Unreadable; break;
    }
    return false;
  }
  struct stat st{};
  failure_ = FileOpenFailure::None;
  if (::fstat(fd, &st) != 0 || st.st_size < 0) {
    failure_ = FileOpenFailure::Unreadable;
  } else if (!S_ISREG(st.st_mode)) {
    failure_ = FileOpenFailure::NotRegular;
  } else if (static_cast<unsigned long long>(st.st_size) > kFirmwareFileLimit) {
    failure_ = FileOpenFailure::TooLarge;
  }
  if (failure_ != FileOpenFailure::None) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint32_t>(st.st_size);
  return true;
}

int64_t FirmwareFile::ReadAll(uint8_t* buf) {
  if (fd_ < 0) return -1;
  uint64_t done = 0;
  while (done < size_) {
    const ssize_t n = ::pread(fd_, buf + done, size_ - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

void FirmwareFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::shared_ptr<std::vector<uint8_t>> AllocateImage(uint32_t size) {
  try {
    return std::make_shared<std::vector<uint8_t>>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
