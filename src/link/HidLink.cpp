#include "link/HidLink.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace kw {

namespace {

// A device string as far as its first zero character.
std::string UpToFirstZero(const std::string& s) { return s.substr(0, s.find('\0')); }

// Examines one interface in the agreed order: the attributes, the three strings and the report
// lengths must all be readable before the vendor and the manufacturer are compared.
bool Examine(HidDevice& device, const HidMatch& match, HidFound& found) {
  uint16_t vendorId = 0;
  if (!device.GetVendorId(vendorId)) return false;
  std::string text;
  if (!device.GetManufacturer(text)) return false;
  found.manufacturer = UpToFirstZero(text);
  text.clear();
  if (!device.GetSerialNumber(text)) return false;
  found.serialNumber = UpToFirstZero(text);
  text.clear();
  if (!device.GetProduct(text)) return false;
  found.product = UpToFirstZero(text);
  // The opening report and the status byte need a report ID and one byte each way.
  uint16_t in = 0, out = 0;
  if (!device.GetReportLengths(in, out) || in < 2 || out < 2) return false;
  found.inputReportLength = in;
  found.outputReportLength = out;
  return vendorId == match.vendorId && found.manufacturer == match.manufacturer;
}

// Whether the system's list already tells that an interface is not the controller.
bool ListedAsOther(const HidListing& l, const HidMatch& match) {
  return l.described && (l.vendorId != match.vendorId || UpToFirstZero(l.manufacturer) != match.manufacturer);
}

class DescribedHidDevice final : public HidDevice {
 public:
  explicit DescribedHidDevice(HidDescription d) : d_(std::move(d)) {}
  bool GetVendorId(uint16_t& vendorId) override { return Take(d_.vendorId, vendorId); }
  bool GetManufacturer(std::string& out) override { return Take(d_.manufacturer, out); }
  bool GetSerialNumber(std::string& out) override { return Take(d_.serialNumber, out); }
  bool GetProduct(std::string& out) override { return Take(d_.product, out); }
  bool GetReportLengths(uint16_t& inputLength, uint16_t& outputLength) override {
    if (!d_.inputReportLength || !d_.outputReportLength) return false;
    inputLength = *d_.inputReportLength;
    outputLength = *d_.outputReportLength;
    return true;
  }
  bool Write(const uint8_t*, size_t) override { return false; }
  int Read(uint8_t*, size_t, int) override { return -1; }
  void CancelIo() override {}

 private:
  template <typename T>
  static bool Take(const std::optional<T>& from, T& to) {
    if (!from) return false;
    to = *from;
    return true;
  }
  const HidDescription d_;
};

}  // namespace

std::unique_ptr<HidDevice> MakeDescribedHidDevice(HidDescription description) {
  return std::make_unique<DescribedHidDevice>(std::move(description));
}

std::vector<HidControllerListing> ListHidControllers(HidBackend& backend, const HidMatch& match, HidLook look) {
  std::vector<HidControllerListing> controllers;
  const std::vector<HidListing> listed = backend.Enumerate();
  const size_t count = std::min(listed.size(), static_cast<size_t>(kHidMaxInterfaces));
  for (size_t i = 0; i < count; ++i) {
    const HidListing& l = listed[i];
    if (ListedAsOther(l, match)) continue;
    HidControllerListing c;
    c.path = l.path;
    HidFound found;
    bool accessible = true;
    std::unique_ptr<HidDevice> device = look == HidLook::Open ? backend.Open(l.path) : nullptr;
    if (device) {
      if (!Examine(*device, match, found)) continue;
      c.state = HidControllerState::Free;
    } else {
      const std::unique_ptr<HidDevice> described = backend.Describe(l.path, accessible);
      if (!described || !Examine(*described, match, found)) continue;
      c.state = !accessible                ? HidControllerState::NoAccess
                : look == HidLook::Open ? HidControllerState::Busy
                                        : HidControllerState::Free;
    }
    c.product = found.product;
    c.serialNumber = found.serialNumber;
    controllers.push_back(std::move(c));
  }
  return controllers;
}

HidFound FindHidController(HidBackend& backend, const HidMatch& match,
                           const std::vector<std::string>& skip, bool* refused,
                           const std::string& serialNumber) {
  if (refused) *refused = false;
  const std::vector<HidListing> listed = backend.Enumerate();
  const size_t count = std::min(listed.size(), static_cast<size_t>(kHidMaxInterfaces));
  for (size_t i = 0; i < count; ++i) {
    const HidListing& l = listed[i];
    if (std::find(skip.begin(), skip.end(), l.path) != skip.end()) continue;
    HidFound found;
    std::unique_ptr<HidDevice> device = backend.Open(l.path);
    if (device && Examine(*device, match, found) &&
        (serialNumber.empty() || found.serialNumber == serialNumber)) {
      found.device = std::move(device);
      found.path = l.path;
      return found;
    }
    if (!device && refused && l.described && !ListedAsOther(l, match)) {
      *refused = true;
    }
  }
  return {};
}

HidLink::HidLink(std::unique_ptr<HidDevice> device, uint16_t inputReportLength,
                 uint16_t outputReportLength, uint8_t inputReportId, EventSink sink)
    : device_(std::move(device)),
      inLength_(inputReportLength),
      outLength_(outputReportLength),
      inputReportId_(inputReportId),
      sink_(std::move(sink)) {
  reader_ = std::thread([this] { HidThread(); });
  writer_ = std::thread([this] { WriterThread(); });
}

HidLink::~HidLink() {
  BeginClose();
  if (reader_.joinable()) reader_.join();
  if (writer_.joinable()) writer_.join();
  device_.reset();
}

void HidLink::Send(std::vector<uint8_t> report, WriteKind kind, WriteSequence sequence, WriteTag tag) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    writes_.push_back({std::move(report), kind, sequence, tag});
  }
  writeWanted_.notify_one();
}

void HidLink::RequestInput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
  }
  readWanted_.notify_one();
}

void HidLink::BeginClose() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    writes_.clear();
  }
  // A read or write that waits on the device ends now where the platform can end it.
  device_->CancelIo();
  readWanted_.notify_all();
  writeWanted_.notify_all();
}

void HidLink::ThreadEnded() {
  if (liveThreads_.fetch_sub(1) == 1) {
    Event e;
    e.kind = Event::Kind::Closed;
    sink_(e);
  }
}

void HidLink::HidThread() {
  std::vector<uint8_t> report(inLength_, 0);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    readWanted_.wait(lock, [this] { return stopping_ || served_ < requests_; });
    if (stopping_) break;
    const uint64_t asked = requests_;
    lock.unlock();
    std::fill(report.begin(), report.end(), 0);
    report[0] = inputReportId_;
    const int n = device_->Read(report.data(), report.size(), kHidReadTimeoutMs);
    lock.lock();
    if (stopping_) break;
    if (n > 0) {
      // Every request made up to the start of this read is answered by this report; one made
      // since then gets a read of its own.
      served_ = asked;
      lock.unlock();
      Event e;
      e.kind = Event::Kind::StatusByte;
      e.byte = n > 1 ? report[1] : 0;
      sink_(e);
      lock.lock();
    } else if (n < 0) {
      // The device fails (unplugged, or re-enumerating after a restart): its owner hears of it
      // once and closes the link; until then, try again a little later.
      if (!goneTold_) {
        goneTold_ = true;
        lock.unlock();
        Event e;
        e.kind = Event::Kind::Gone;
        sink_(e);
        lock.lock();
        if (stopping_) break;
      }
      readWanted_.wait_for(lock, std::chrono::milliseconds(kHidReadTimeoutMs),
                           [this] { return stopping_; });
    }
  }
  lock.unlock();
  ThreadEnded();
}

void HidLink::WriterThread() {
  WriteSequence abandoned = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writeWanted_.wait(lock, [this] { return stopping_ || !writes_.empty(); });
    if (stopping_) break;
    Write w = std::move(writes_.front());
    writes_.pop_front();
    lock.unlock();
    bool ok = false;
    if (w.report.size() == outLength_ && !(w.sequence != 0 && w.sequence == abandoned)) {
      auto write = [&] { return device_->Write(w.report.data(), w.report.size()); };
      ok = w.kind == WriteKind::Required ? WriteRequired(write) : write();
      if (!ok && w.kind == WriteKind::Required && w.sequence != 0) abandoned = w.sequence;
    }
    // A failed image report ends the transfer: the image reports queued behind it are reported
    // failed without being tried (a device that stopped taking reports would hold each one for
    // the USB time-out, and the link's close with it).
    std::deque<Write> dropped;
    if (!ok && w.kind == WriteKind::Image) {
      lock.lock();
      for (auto it = writes_.begin(); it != writes_.end();) {
        if (it->kind == WriteKind::Image) {
          dropped.push_back(std::move(*it));
          it = writes_.erase(it);
        } else {
          ++it;
        }
      }
      lock.unlock();
    }
    dropped.push_front(std::move(w));
    for (size_t i = 0; i < dropped.size(); ++i) {
      Event e;
      e.kind = Event::Kind::Written;
      e.ok = i == 0 && ok;
      e.tag = dropped[i].tag;
      e.write = dropped[i].kind;
      sink_(e);
    }
    lock.lock();
  }
  lock.unlock();
  ThreadEnded();
}

}  // namespace kw
