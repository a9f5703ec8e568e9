// The HID back end on Linux: hidapi over hidraw, with the report lengths taken from the
// interface's report descriptor.
#include <fcntl.h>
#include <hidapi.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "link/HidDescriptor.h"
#include "link/HidDevice.h"
#include "text/Utf.h"

namespace kw {
namespace {

// Room for a string of 252 characters and its terminating zero.
constexpr size_t kStringBufferLength = 253;
// A read holds the device's lock for at most this long at a time (see Read).
constexpr int kReadSliceMs = 1;

// The descriptor as the kernel exposes it under sysfs; falls back to asking the node itself.
bool ReadReportDescriptor(const std::string& path, int fd, std::vector<uint8_t>& out) {
  const std::string node = path.substr(path.find_last_of('/') + 1);
  std::ifstream file("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  if (file) {
    out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (!out.empty()) return true;
  }
  int size = 0;
  if (fd < 0 || ::ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 ||
      size > HID_MAX_DESCRIPTOR_SIZE)
    return false;
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<__u32>(size);
  if (::ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return false;
  out.assign(descriptor.value, descriptor.value + size);
  return true;
}

// A wide string from hidapi (UTF-32 here) as UTF-8.
std::string Utf8(const wchar_t* w) {
  static_assert(sizeof(wchar_t) == sizeof(char32_t));
  std::u32string codePoints;
  for (; *w; ++w) codePoints += static_cast<char32_t>(*w);
  return kw::Utf8OfCodePoints(codePoints);
}

// A string of hidapi's list; hidapi shows a string the device does not have as none or as an
// empty string, as its string queries do.
std::optional<std::string> ListedString(const wchar_t* w) {
  if (!w || !*w) return std::nullopt;
  return Utf8(w);
}

class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(hid_device* device, int lockFd, const std::string& path)
      : device_(device), lockFd_(lockFd) {
    std::vector<uint8_t> descriptor;
    layoutKnown_ = ReadReportDescriptor(path, lockFd_, descriptor) &&
                   ParseHidReportDescriptor(descriptor.data(), descriptor.size(), layout_);
  }

  ~HidapiDevice() override {
    hid_close(device_);
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
  }

  bool GetVendorId(uint16_t& vendorId) override {
    std::lock_guard<std::mutex> lock(io_);
    const hid_device_info* info = hid_get_device_info(device_);
    if (!info) return false;
    vendorId = info->vendor_id;
    return true;
  }

  bool GetManufacturer(std::string& out) override { return QueryString(hid_get_manufacturer_string, out); }
  bool GetSerialNumber(std::string& out) override { return QueryString(hid_get_serial_number_string, out); }
  bool GetProduct(std::string& out) override { return QueryString(hid_get_product_string, out); }

  bool GetReportLengths(uint16_t& inputLength, uint16_t& outputLength) override {
    if (!layoutKnown_) return false;
    inputLength = layout_.InputReportByteLength();
    outputLength = layout_.OutputReportByteLength();
    return true;
  }

  bool Write(const uint8_t* report, size_t length) override {
    std::lock_guard<std::mutex> lock(io_);
    return hid_write(device_, report, length) >= 0;
  }

  // hidapi keeps one error text per device that hid_read_timeout and hid_write both replace, so
  // the two must never run at once. The read therefore waits in slices of kReadSliceMs and lets go
  // of the lock between them: a write from the GUI thread waits one slice at most.
  int Read(uint8_t* buf, size_t length, int timeoutMs) override {
    if (length == 0) return -1;
    // Without report IDs hidraw delivers the data alone; byte 0 is made the (implicit) ID 0.
    const bool prependId = layoutKnown_ && !layout_.usesReportIds;
    uint8_t* dest = buf;
    size_t room = length;
    if (prependId) {
      if (length < 2) return -1;
      buf[0] = 0;
      ++dest;
      --room;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
      int slice = kReadSliceMs;
      if (timeoutMs >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        slice = static_cast<int>(std::clamp<long long>(left, 0, kReadSliceMs));
      }
      int n;
      {
        std::lock_guard<std::mutex> lock(io_);
        n = hid_read_timeout(device_, dest, room, slice);
      }
      if (n < 0) return -1;
      if (n > 0) return prependId ? n + 1 : n;
      if (timeoutMs >= 0 && Clock::now() >= deadline) return 0;
    }
  }

  // Reads are never longer than the reader's time-out, so there is nothing to cancel.
  void CancelIo() override {}

 private:
  bool QueryString(int (*query)(hid_device*, wchar_t*, size_t), std::string& out) {
    wchar_t buffer[kStringBufferLength] = {};
    int result;
    {
      std::lock_guard<std::mutex> lock(io_);
      result = query(device_, buffer, kStringBufferLength);
    }
    buffer[kStringBufferLength - 1] = L'\0';
    // hidapi reports a string the device does not have as an empty string.
    if (result != 0 || buffer[0] == L'\0') return false;
    out = Utf8(buffer);
    return true;
  }

  hid_device* device_;
  int lockFd_;
  std::mutex io_;
  HidReportLayout layout_;
  bool layoutKnown_ = false;
};

class HidapiBackend final : public HidBackend {
 public:
  HidapiBackend() {
    hid_init();
    // hidraw nodes appear in /dev when a device is plugged in, and change their rights when udev
    // gives them to the user a moment later.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && ::inotify_add_watch(watch_, "/dev", IN_CREATE | IN_ATTRIB) < 0) {
      ::close(watch_);
      watch_ = -1;
    }
  }
  ~HidapiBackend() override {
    if (watch_ >= 0) ::close(watch_);
  }
  HidapiBackend(const HidapiBackend&) = delete;
  HidapiBackend& operator=(const HidapiBackend&) = delete;

  WaitHandle WatchHandle() override { return watch_; }

  bool TakeWatchEvents() override {
    if (watch_ < 0) return false;
    bool relevant = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(watch_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        // An overflowed queue has lost events: any of them may have been a hidraw node.
        if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && std::strncmp(event->name, "hidraw", 6) == 0)) {
          relevant = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return relevant;
  }

  std::vector<HidListing> Enumerate() override {
    std::vector<HidListing> listed;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info; info = info->next) {
      if (!info->path) continue;
      HidListing l;
      l.path = info->path;
      l.described = info->manufacturer_string != nullptr;
      l.vendorId = info->vendor_id;
      if (info->manufacturer_string) l.manufacturer = Utf8(info->manufacturer_string);
      listed.push_back(std::move(l));
    }
    hid_free_enumeration(list);
    return listed;
  }

  // hidapi's list and the report descriptor under sysfs tell all that discovery looks at without
  // opening the node; the rights on the node tell whether the user may open it.
  std::unique_ptr<HidDevice> Describe(const std::string& path, bool& accessible) override {
    accessible = ::access(path.c_str(), R_OK | W_OK) == 0;
    HidDescription d;
    bool found = false;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info; info = info->next) {
      if (!info->path || path != info->path) continue;
      d.vendorId = info->vendor_id;
      d.manufacturer = ListedString(info->manufacturer_string);
      d.serialNumber = ListedString(info->serial_number);
      d.product = ListedString(info->product_string);
      found = true;
      break;
    }
    hid_free_enumeration(list);
    if (!found) return nullptr;
    std::vector<uint8_t> descriptor;
    HidReportLayout layout;
    if (ReadReportDescriptor(path, -1, descriptor) &&
        ParseHidReportDescriptor(descriptor.data(), descriptor.size(), layout)) {
      d.inputReportLength = layout.InputReportByteLength();
      d.outputReportLength = layout.OutputReportByteLength();
    }
    return MakeDescribedHidDevice(std::move(d));
  }

  // hidraw has no exclusive open. A second descriptor on the node carries an advisory lock, so
  // another instance of this program (or anything else that locks the node) is kept out, and an
  // interface somebody already holds is refused.
  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    const int lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lockFd < 0) return nullptr;
    // hidapi 0.13 crashes when asked to open anything but a hidraw node, so only a character
    // device that answers the hidraw descriptor-size query is passed on.
    struct stat status {};
    int descriptorSize = 0;
    if (::fstat(lockFd, &status) != 0 || !S_ISCHR(status.st_mode) ||
        ::ioctl(lockFd, HIDIOCGRDESCSIZE, &descriptorSize) < 0 ||
        ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lockFd);
      return nullptr;
    }
    hid_device* device = hid_open_path(path.c_str());
    if (!device) {
      ::close(lockFd);
      return nullptr;
    }
    return std::make_unique<HidapiDevice>(device, lockFd, path);
  }

 private:
  int watch_ = -1;
};

}  // namespace

std::unique_ptr<HidBackend> MakeHidapiBackend() { return std::make_unique<HidapiBackend>(); }

std::unique_ptr<HidBackend> MakePlatformHidBackend() { return MakeHidapiBackend(); }

}  // namespace kw
