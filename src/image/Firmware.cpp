/*
 * Opens, sizes and reads a firmware file through the kw::fs calls, which wrap the system's file
 * API, and names the target the file's name suggests. FirmwareFile::Open settles either the
 * failure reason or the descriptor and size. ReadAll then fills a buffer the caller gets from
 * AllocateImage. Close gives the descriptor back, and it also runs in the destructor and at the
 * start of each Open.
 */
#include "image/Firmware.h"

#include <cerrno>
#include <new>
#include <string>

#include "image/FirmwareSystem.h"

// On Windows, where '\' and ':' also separate, "C:\fw\c1.hex" gives "c1.hex"; a path ending in a
// separator gives "".
std::string FirmwareBaseName(const std::string& path) {
  const std::size_t cut = path.find_last_of(kw::fs::kNameSeparators);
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
  // The reason is reset before any return, so Failure() never reports an earlier file; an empty
  // path counts as Missing without touching the system.
  failure_ = FileOpenFailure::Unreadable;
  if (path.empty()) {
    failure_ = FileOpenFailure::Missing;
    return false;
  }
  const int fd = kw::fs::OpenForReading(path);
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
  bool regular = false;
  uint64_t size = 0;
  failure_ = FileOpenFailure::None;
  // Only a regular file within the limit is kept; every other outcome closes the descriptor before
  // returning false.
  if (!kw::fs::Describe(fd, regular, size)) {
    failure_ = FileOpenFailure::Unreadable;
  } else if (!regular) {
    failure_ = FileOpenFailure::NotRegular;
  } else if (size > kFirmwareFileLimit) {
    failure_ = FileOpenFailure::TooLarge;
  }
  if (failure_ != FileOpenFailure::None) {
    kw::fs::Close(fd);
    return false;
  }
  fd_ = fd;
  // The cast loses nothing: size is at most kFirmwareFileLimit here.
  size_ = static_cast<uint32_t>(size);
  return true;
}

int64_t FirmwareFile::ReadAll(uint8_t* buf) {
  if (fd_ < 0) return -1;
  uint64_t done = 0;
  // Each read starts at an explicit offset rather than the file position. A signal interruption
  // retries, and a file that shrank ends the loop early, so a count below Size() marks a short
  // read.
  while (done < size_) {
    const int64_t n = kw::fs::ReadAt(fd_, buf + done, size_ - done, done);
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
  if (fd_ >= 0) kw::fs::Close(fd_);
  fd_ = -1;
}

// A size of 0 still gives a non-null, empty vector; only a failed allocation gives null.
std::shared_ptr<std::vector<uint8_t>> AllocateImage(uint32_t size) {
  try {
    return std::make_shared<std::vector<uint8_t>>(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
