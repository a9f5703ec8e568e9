// Reading a firmware file: the bytes exactly as stored, never changed (IntelHex.h checks them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The file name without drive and directory: the part after the last '/', '\' or ':'.
std::string FirmwareBaseName(const std::string& path);

// The target the file name suggests: 'c'/'C' console, 'f'/'F' furnace.
enum class SuggestedTarget { None, Console, Furnace };
SuggestedTarget SuggestTarget(const std::string& path);

// The largest firmware file taken, 2 MiB: the 9600-baud line would carry it for 40 minutes,
// while the controllers' images are tens of KB. A larger file is refused before a byte of it is
// read, so that what the window reads, checks and shows on its own thread is small (some 0.2 s
// for a MiB, nearly all of it the view of the text).
constexpr uint32_t kFirmwareFileLimit = 2u << 20;

// Why a firmware file could not be opened.
enum class FileOpenFailure {
  None,
  Missing,     // no such file
  NotRegular,  // a directory, a FIFO, a device
  TooLarge,    // larger than kFirmwareFileLimit
  NoAccess,    // no permission to read it
  Unreadable,  // any other failure
};

// A firmware file opened for reading; other programs may go on reading and writing it.
class FirmwareFile {
 public:
  FirmwareFile() = default;
  ~FirmwareFile();
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  // Opens an existing regular file of at most kFirmwareFileLimit bytes. False: Failure() says
  // why.
  bool Open(const std::string& path);
  FileOpenFailure Failure() const { return failure_; }
  uint32_t Size() const { return size_; }
  // Reads the whole file from its start into buf (Size() bytes). Returns the count read,
  // or -1 when reading fails.
  int64_t ReadAll(uint8_t* buf);
  void Close();

 private:
  int fd_ = -1;
  uint32_t size_ = 0;
  FileOpenFailure failure_ = FileOpenFailure::None;
};

// A zero-filled buffer of size bytes, or null when it cannot be had.
std::shared_ptr<std::vector<uint8_t>> AllocateImage(uint32_t size);
