/*
 * An in-memory HID device and back end for tests. FakeHidBackend owns FakeHidDevice objects, lists
 * the plugged ones and hands out FakeHidHandle wrappers that forward each call to their device. A
 * full-length output report written to a device is recorded, and its bytes after the report ID go
 * to an attached BootloaderCore; the core's status bytes return as queued input reports that Read
 * hands out. Device state sits behind one mutex, and the changes that waiters depend on notify a
 * shared condition variable, so blocked reads, stalled writes and WaitForWritten wake. Add, Plug
 * and Unplug signal an eventfd that TakeWatchEvents drains.
 */
#include "FakeHidDevice.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "BootloaderCore.h"
#include "boot/Protocol.h"

namespace kwsim {

namespace {

// What the back end hands out: forwards to the fake and keeps it marked open while it lives.
class FakeHidHandle final : public kw::HidDevice {
 public:
  explicit FakeHidHandle(FakeHidDevice& device) : device_(device) {}
  // Destruction releases this handle's share of the device's open count. The handle keeps a
  // reference, so the device must outlive it.
  ~FakeHidHandle() override { device_.CloseHandle(); }

  bool GetVendorId(uint16_t& vendorId) override { return device_.GetVendorId(vendorId); }
  bool GetManufacturer(std::string& out) override { return device_.GetManufacturer(out); }
  bool GetSerialNumber(std::string& out) override { return device_.GetSerialNumber(out); }
  bool GetProduct(std::string& out) override { return device_.GetProduct(out); }
  bool GetReportLengths(uint16_t& in, uint16_t& out) override {
    return device_.GetReportLengths(in, out);
  }
  bool Write(const uint8_t* report, size_t length) override {
    return device_.Write(report, length);
  }
  int Read(uint8_t* buf, size_t length, int timeoutMs) override {
    return device_.Read(buf, length, timeoutMs);
  }
  void CancelIo() override { device_.CancelIo(); }

 private:
  FakeHidDevice& device_;
};

// An absent value reports false and leaves out as it was.
bool GetString(const std::optional<std::string>& value, std::string& out) {
  if (!value) return false;
  out = *value;
  return true;
}

}  // namespace

FakeHidDevice::FakeHidDevice(FakeHidConfig config) : config_(std::move(config)) {}

FakeHidDevice::~FakeHidDevice() = default;

bool FakeHidDevice::GetVendorId(uint16_t& vendorId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While unplugged, every descriptor query fails, as for a device that has gone away.
  if (unplugged_ || !config_.vendorIdReadable) return false;
  vendorId = config_.vendorId;
  return true;
}

bool FakeHidDevice::GetManufacturer(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unplugged_ && GetString(config_.manufacturer, out);
}

bool FakeHidDevice::GetSerialNumber(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unplugged_ && GetString(config_.serialNumber, out);
}

bool FakeHidDevice::GetProduct(std::string& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !unplugged_ && GetString(config_.product, out);
}

bool FakeHidDevice::GetReportLengths(uint16_t& inputLength, uint16_t& outputLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unplugged_ || !config_.reportLengthsReadable) return false;
  inputLength = config_.inputReportLength;
  outputLength = config_.outputReportLength;
  return true;
}

bool FakeHidDevice::Write(const uint8_t* report, size_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A stalled write waits until StallWrites(0) or the stall time runs out, and then fails either
  // way; it is counted as failed and never reaches the core.
  if (stallMs_ > 0) {
    changed_.wait_for(lock, std::chrono::milliseconds(stallMs_), [this] { return stallMs_ == 0; });
    ++failedWrites_;
    changed_.notify_all();
    return false;
  }
  // Only reports of exactly outputReportLength bytes are taken. For example, with a length of 65,
  // a 64-byte report fails. A failure consumes one of the writes set by FailNextWrites, even when
  // it had another cause. Rejected reports are not recorded.
  if (unplugged_ || !report || length != config_.outputReportLength || failWrites_ > 0) {
    if (failWrites_ > 0) --failWrites_;
    ++failedWrites_;
    changed_.notify_all();
    return false;
  }
  written_.emplace_back(report, report + length);
  // Byte 0 is the report ID, so the core gets the payload after it. A one-byte report is recorded
  // but drives nothing. When silent, the core still advances, but its status bytes are dropped.
  if (core_ && length > 1) {
    core_->ReceiveReport(report + 1, length - 1);
    for (uint8_t status : core_->TakeOutput())
      if (!silent_) QueueStatusLocked(status);
    if (core_->HungUp()) unplugged_ = true;
  }
  changed_.notify_all();
  return true;
}

int FakeHidDevice::Read(uint8_t* buf, size_t length, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++readCalls_;
  // Only a CancelIo made after this read began ends it; earlier cancels are already in the
  // snapshot.
  const uint64_t cancelAtStart = cancelGeneration_;
  const auto ready = [&] {
    return unplugged_ || !input_.empty() || cancelGeneration_ != cancelAtStart;
  };
  // A negative timeout waits with no limit.
  if (timeoutMs < 0)
    changed_.wait(lock, ready);
  else
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  // Unplug and cancel win over queued input: the result is -1 even with reports waiting. A timeout
  // gives 0. Otherwise the report is copied, cut to length bytes.
  if (unplugged_ || cancelGeneration_ != cancelAtStart) return -1;
  if (input_.empty()) return 0;
  std::vector<uint8_t> report = std::move(input_.front());
  input_.pop_front();
  changed_.notify_all();
  const size_t n = std::min(length, report.size());
  std::copy_n(report.begin(), n, buf);
  return static_cast<int>(n);
}

// Like CancelIo on Windows: reads pending at this moment end with a failure.
void FakeHidDevice::CancelIo() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++cancelCalls_;
  ++cancelGeneration_;
  changed_.notify_all();
}

void FakeHidDevice::DriveWith(BootloaderCore* core) {
  std::lock_guard<std::mutex> lock(mutex_);
  core_ = core;
}

void FakeHidDevice::QueueStatusLocked(uint8_t status) {
  // Each status is its own report of at least two bytes: ID, status, then zeros up to
  // inputReportLength. For example, a length of 65 gives the ID, the status and 63 zeros.
  std::vector<uint8_t> report(std::max<size_t>(config_.inputReportLength, 2), 0);
  report[0] = kw::proto::kInputReportIdPreset;
  report[1] = status;
  input_.push_back(std::move(report));
}

void FakeHidDevice::QueueStatus(uint8_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  QueueStatusLocked(status);
  changed_.notify_all();
}

void FakeHidDevice::QueueStatus(const std::vector<uint8_t>& statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint8_t status : statuses) QueueStatusLocked(status);
  changed_.notify_all();
}

void FakeHidDevice::QueueInputReport(std::vector<uint8_t> report) {
  // Reports are padded or cut to inputReportLength before queueing, as a device always delivers
  // full reports.
  report.resize(config_.inputReportLength, 0);
  std::lock_guard<std::mutex> lock(mutex_);
  input_.push_back(std::move(report));
  changed_.notify_all();
}

// StallWrites(0) releases writes that are stalled.
void FakeHidDevice::StallWrites(int timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  stallMs_ = timeoutMs;
  changed_.notify_all();
}

void FakeHidDevice::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void FakeHidDevice::FailNextWrites(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  failWrites_ = n;
}

void FakeHidDevice::Unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
    changed_.notify_all();
  }
  // The callback runs after the lock is released; a callback that calls back into the device would
  // otherwise deadlock on mutex_.
  if (onChange_) onChange_();
}

void FakeHidDevice::Plug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = false;
    changed_.notify_all();
  }
  if (onChange_) onChange_();
}

void FakeHidDevice::SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

std::vector<std::vector<uint8_t>> FakeHidDevice::WrittenReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

size_t FakeHidDevice::WrittenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_.size();
}

void FakeHidDevice::ClearWritten() {
  std::lock_guard<std::mutex> lock(mutex_);
  written_.clear();
}

// This returns false if fewer than n reports are recorded when the timeout ends. It counts reports
// kept since the last ClearWritten.
bool FakeHidDevice::WaitForWritten(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return written_.size() >= n; });
}

size_t FakeHidDevice::PendingInput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input_.size();
}

int FakeHidDevice::FailedWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failedWrites_;
}

int FakeHidDevice::ReadCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readCalls_;
}

int FakeHidDevice::CancelCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelCalls_;
}

bool FakeHidDevice::Unplugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unplugged_;
}

bool FakeHidDevice::TryOpenHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++openAttempts_;
  // An exclusive device refuses a second open while a handle lives. Refused attempts count in
  // openAttempts_ but not in opens_.
  if (!config_.openable || unplugged_ || (config_.exclusive && openHandles_ > 0)) return false;
  ++openHandles_;
  ++opens_;
  return true;
}

void FakeHidDevice::CloseHandle() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Like hidraw, which keeps input reports per open file: what nobody read is gone with the last
  // handle.
  if (--openHandles_ == 0) input_.clear();
}

bool FakeHidDevice::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openHandles_ > 0;
}

int FakeHidDevice::OpenAttempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openAttempts_;
}

int FakeHidDevice::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

// The eventfd is non-blocking and its counter sums the signals, so a single read drains any number
// of them.
FakeHidBackend::FakeHidBackend() { watch_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

FakeHidBackend::~FakeHidBackend() {
  if (watch_ >= 0) ::close(watch_);
}

void FakeHidBackend::Signal() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(watch_, &one, sizeof one);
}

bool FakeHidBackend::TakeWatchEvents() {
  uint64_t count = 0;
  // With nothing pending, the read fails at once and this returns false. It also returns false if
  // the eventfd could not be created.
  return ::read(watch_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

FakeHidDevice& FakeHidBackend::Add(FakeHidConfig config) {
  devices_.push_back(std::make_unique<FakeHidDevice>(std::move(config)));
  devices_.back()->SetOnChange([this] { Signal(); });
  Signal();
  return *devices_.back();
}

// Unplugged devices are left out. The flag is whether a manufacturer string exists, and a missing
// one is listed as empty. The vendor ID is given even when the device reports it as unreadable.
std::vector<kw::HidListing> FakeHidBackend::Enumerate() {
  ++enumerateCalls_;
  std::vector<kw::HidListing> listed;
  for (const auto& device : devices_) {
    if (device->Unplugged()) continue;
    const FakeHidConfig& c = device->config();
    // As the system's list: vendor and manufacturer are known without opening the interface.
    listed.push_back({c.path, c.manufacturer.has_value(), c.vendorId, c.manufacturer.value_or("")});
  }
  return listed;
}

// The first device with the path decides. TryOpenHandle refuses unplugged, unopenable or busy
// devices, so these give nullptr, as an unknown path does.
std::unique_ptr<kw::HidDevice> FakeHidBackend::Open(const std::string& path) {
  for (const auto& device : devices_) {
    if (device->config().path != path) continue;
    if (!device->TryOpenHandle()) return nullptr;
    return std::make_unique<FakeHidHandle>(*device);
  }
  return nullptr;
}

// A description opens no handle, so open counters stay unchanged. Fields whose readable flag is
// off are left unset. When no plugged device matches, the result is nullptr with accessible left
// true.
std::unique_ptr<kw::HidDevice> FakeHidBackend::Describe(const std::string& path, bool& accessible) {
  accessible = true;
  for (const auto& device : devices_) {
    const FakeHidConfig& c = device->config();
    if (c.path != path || device->Unplugged()) continue;
    accessible = c.openable;
    kw::HidDescription d;
    if (c.vendorIdReadable) d.vendorId = c.vendorId;
    d.manufacturer = c.manufacturer;
    d.serialNumber = c.serialNumber;
    d.product = c.product;
    if (c.reportLengthsReadable) {
      d.inputReportLength = c.inputReportLength;
      d.outputReportLength = c.outputReportLength;
    }
    return kw::MakeDescribedHidDevice(std::move(d));
  }
  return nullptr;
}

}  // namespace kwsim
