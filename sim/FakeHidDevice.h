// An in-process HID device and back end for tests and the demo.
//
// FakeHidDevice is one simulated HID interface. It keeps an input queue like the operating
// system's HID input buffer: Read pops one report or waits for one. Every output report written
// is recorded. It can be scripted (queue status bytes, stay silent, be unplugged) or driven by a
// BootloaderCore, which then answers the reports written to it.
//
// FakeHidBackend lists fake interfaces in order; Open hands out a handle that forwards to the
// fake and marks it open until the handle is destroyed. The fakes are thread-safe: the reader
// thread reads while the GUI thread writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/HidDevice.h"

namespace kwsim {

class BootloaderCore;

struct FakeHidConfig {
  std::string path = "/dev/fakehid0";
  uint16_t vendorId = 0x0483;
  uint16_t productId = 0x5750;  // not looked at by discovery
  bool vendorIdReadable = true; // false: the attribute query fails
  std::optional<std::string> manufacturer = std::string("KORLIN");
  std::optional<std::string> serialNumber = std::string("KW0001");
  std::optional<std::string> product = std::string("Kiln controller bootloader");
  bool reportLengthsReadable = true;
  uint16_t inputReportLength = 65;   // report ID byte included
  uint16_t outputReportLength = 65;
  bool openable = true;   // false: every open fails (e.g. no access)
  bool exclusive = true;  // true: a second open fails while a handle is open
};

class FakeHidDevice : public kw::HidDevice {
 public:
  explicit FakeHidDevice(FakeHidConfig config = {});
  ~FakeHidDevice() override;

  const FakeHidConfig& config() const { return config_; }

  // --- kw::HidDevice ---
  bool GetVendorId(uint16_t& vendorId) override;
  bool GetManufacturer(std::string& out) override;
  bool GetSerialNumber(std::string& out) override;
  bool GetProduct(std::string& out) override;
  bool GetReportLengths(uint16_t& inputLength, uint16_t& outputLength) override;
  // Fails when unplugged, when a scripted failure is due, or when length is not the output
  // report length. A successful report is recorded and, with a core, handed to it.
  bool Write(const uint8_t* report, size_t length) override;
  // Pops one queued input report; waits up to timeoutMs (negative: for ever) for one.
  // Returns -1 when unplugged.
  int Read(uint8_t* buf, size_t length, int timeoutMs) override;
  void CancelIo() override;

  // --- scripting ---
  // Output reports make the core's state machine run; its status bytes become input reports.
  // The core is not owned. Pass null to detach. Use the core only while nothing writes.
  void DriveWith(BootloaderCore* core);
  // Queues one input report per byte: byte 0 = report ID 2, byte 1 = the status byte, rest 0.
  void QueueStatus(uint8_t status);
  void QueueStatus(const std::vector<uint8_t>& statuses);
  // Queues one input report as given (cut or zero-filled to the input report length).
  void QueueInputReport(std::vector<uint8_t> report);
  // A silent device drops what its core answers: nothing ever arrives.
  void SetSilent(bool silent);
  // The next n writes fail (nothing recorded, nothing reaches the core).
  void FailNextWrites(int n);
  // A device that stops taking reports: every write waits timeoutMs (as for the USB time-out),
  // or until the stall is lifted with 0, and fails.
  void StallWrites(int timeoutMs);
  // Unplugged: reads and writes fail, opens fail, enumeration leaves it out. Plug undoes it.
  // Either wakes the back end's watch, as the system's device list does.
  void Unplug();
  void Plug();
  // Runs (outside the device's lock) when the device is plugged in or unplugged.
  void SetOnChange(std::function<void()> onChange);

  // --- inspection ---
  std::vector<std::vector<uint8_t>> WrittenReports() const;
  size_t WrittenCount() const;
  void ClearWritten();
  // Waits until at least n reports have been written in all.
  bool WaitForWritten(size_t n, int timeoutMs) const;
  size_t PendingInput() const;
  int FailedWrites() const;
  int ReadCalls() const;
  int CancelCalls() const;
  bool Unplugged() const;

  // Bookkeeping used by the back end's handles.
  bool TryOpenHandle();
  void CloseHandle();
  bool IsOpen() const;
  int OpenAttempts() const;
  int Opens() const;

 private:
  void QueueStatusLocked(uint8_t status);

  const FakeHidConfig config_;
  std::function<void()> onChange_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> input_;
  std::vector<std::vector<uint8_t>> written_;
  BootloaderCore* core_ = nullptr;
  bool silent_ = false;
  bool unplugged_ = false;
  int failWrites_ = 0;
  int stallMs_ = 0;
  int failedWrites_ = 0;
  int readCalls_ = 0;
  int cancelCalls_ = 0;
  uint64_t cancelGeneration_ = 0;
  int openHandles_ = 0;
  int openAttempts_ = 0;
  int opens_ = 0;
};

class FakeHidBackend : public kw::HidBackend {
 public:
  FakeHidBackend();
  ~FakeHidBackend() override;

  // Adds an interface at the end of the enumeration order. The reference stays valid.
  FakeHidDevice& Add(FakeHidConfig config = {});
  FakeHidDevice& device(size_t index) { return *devices_.at(index); }
  size_t size() const { return devices_.size(); }

  // Paths of the interfaces that are plugged in, in the order added.
  std::vector<kw::HidListing> Enumerate() override;
  // A handle on the interface with that path; null when there is none or it refuses.
  std::unique_ptr<kw::HidDevice> Open(const std::string& path) override;
  // What the system's list tells of a plugged-in interface, whether it is open or not; it may be
  // opened (accessible) unless its config says it is not openable.
  std::unique_ptr<kw::HidDevice> Describe(const std::string& path, bool& accessible) override;
  // Readable after an interface was added, plugged in or unplugged.
  kw::WaitHandle WatchHandle() override { return watch_; }
  bool TakeWatchEvents() override;
  int EnumerateCalls() const { return enumerateCalls_.load(); }

 private:
  void Signal();

  std::vector<std::unique_ptr<FakeHidDevice>> devices_;
  std::atomic<int> enumerateCalls_{0};
  int watch_ = -1;
};

}  // namespace kwsim
