// The HID layer: one interface, a hidapi back end (HidapiBackend.cpp), a Windows one
// (HidWin32Backend.cpp) and the in-process fake device of the tests and the demo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/WaitHandle.h"

namespace kw {

// One open HID interface. Report buffers always start with the report ID byte (0 for a device
// without numbered reports), as on Windows.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual bool GetVendorId(uint16_t& vendorId) = 0;
  // Each string query fails when the device has no such string. Strings are UTF-8.
  virtual bool GetManufacturer(std::string& out) = 0;
  virtual bool GetSerialNumber(std::string& out) = 0;
  virtual bool GetProduct(std::string& out) = 0;
  // Longest input and output report in bytes, report ID byte included (as HidP_GetCaps).
  virtual bool GetReportLengths(uint16_t& inputLength, uint16_t& outputLength) = 0;
  // Writes one whole output report (byte 0 is the report ID).
  virtual bool Write(const uint8_t* report, size_t length) = 0;
  // Reads one whole input report into buf (byte 0 the report ID). Returns the byte count,
  // 0 when nothing arrived within timeoutMs, -1 on failure.
  virtual int Read(uint8_t* buf, size_t length, int timeoutMs) = 0;
  // Ends pending I/O before the device is closed.
  virtual void CancelIo() = 0;
};

// One HID interface present, and what the system tells of it without opening it.
struct HidListing {
  std::string path;
  bool described = false;  // the system's list gave the vendor and the manufacturer
  uint16_t vendorId = 0;
  std::string manufacturer;  // UTF-8
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The HID interfaces present, in the platform's order.
  virtual std::vector<HidListing> Enumerate() = 0;
  // Opens one interface for exclusive use; null on failure.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path) = 0;
  // What the system tells of an interface without taking it, for a list of the controllers: a
  // device whose queries (vendor, strings, report lengths) answer and which reads and writes
  // nothing, reached even while another program holds the interface. Null when the system tells
  // nothing of it. *accessible: whether this user may open it at all (false: no rights).
  virtual std::unique_ptr<HidDevice> Describe(const std::string& /*path*/, bool& accessible) {
    accessible = true;
    return nullptr;
  }
  // A handle that becomes readable when interfaces may have appeared or changed (a file
  // descriptor on POSIX), so that discovery need not look again and again; -1 when there is none.
  virtual WaitHandle WatchHandle() { return kNoWaitHandle; }
  // Takes what made the watch handle readable; true when it may concern a HID interface.
  virtual bool TakeWatchEvents() { return false; }
};

// An interface known only by what the system's list tells of it: each query answers from the
// description and fails where the description has nothing; nothing is read or written.
struct HidDescription {
  std::optional<uint16_t> vendorId;
  std::optional<std::string> manufacturer, serialNumber, product;  // UTF-8
  std::optional<uint16_t> inputReportLength, outputReportLength;
};
std::unique_ptr<HidDevice> MakeDescribedHidDevice(HidDescription description);

std::unique_ptr<HidBackend> MakeHidapiBackend();
// The system's own: hidapi on Linux, SetupAPI and hid.dll on Windows.
std::unique_ptr<HidBackend> MakePlatformHidBackend();

}  // namespace kw
