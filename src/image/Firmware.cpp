#include "image/Firmware.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

QString FirmwareBaseName(const QString& path) {
  qsizetype cut = -1;
  for (QChar sep : {QChar('/'), QChar('\\'), QChar(':')}) cut = std::max(cut, path.lastIndexOf(sep));
  return path.mid(cut + 1);
}

SuggestedTarget SuggestTarget(const QString& path) {
  const QString name = FirmwareBaseName(path);
  if (name.isEmpty()) return SuggestedTarget::None;
  const char16_t c = name.at(0).unicode();
  if (c == u'c' || c == u'C') return SuggestedTarget::Console;
  if (c == u'f' || c == u'F') return SuggestedTarget::Furnace;
  return SuggestedTarget::None;
}

FirmwareFile::~FirmwareFile() { Close(); }

bool FirmwareFile::Open(const QString& path) {
  Close();
  failure_ = FileOpenFailure::Unreadable;
  if (path.isEmpty()) {
    failure_ = FileOpenFailure::Missing;
    return false;
  }
  const QByteArray native = path.toLocal8Bit();
  // Non-blocking open, so that a FIFO or a device node cannot hang the window.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
  } else if (static_cast<unsigned long long>(st.st_size) > 0xFFFFFFFFull) {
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

std::unique_ptr<uint8_t[]> AllocateImage(uint32_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]());
}

QString FirmwareViewText(const uint8_t* data, uint32_t size) {
  constexpr int kLongestLine = 4096;
  QString text;
  text.reserve(static_cast<qsizetype>(size) + size / kLongestLine + 16);
  int column = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == '\r') {
      if (i + 1 < size && data[i + 1] == '\n') ++i;
      text += QChar('\n');
      column = 0;
      continue;
    }
    if (b == '\n') {
      text += QChar('\n');
      column = 0;
      continue;
    }
    if (column == kLongestLine) {
      text += QChar('\n');
      column = 0;
    }
    text += (b < 0x20 && b != '\t') || b == 0x7F ? QChar('.') : QChar(b);
    ++column;
  }
  return text;
}
