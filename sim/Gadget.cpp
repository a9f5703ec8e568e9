/*
 * Builds a USB gadget in configfs and plays a bootloader core on its device node. UsbHidGadget
 * writes the device IDs, strings, one configuration and one HID or ACM function, links the
 * function into the configuration, reads the node path from the function and binds last by writing
 * a controller name to UDC; Unplug writes a newline there and RemoveTree takes the tree down in
 * reverse. GadgetSimulator creates the gadget, opens the node non-blocking and runs a thread that
 * polls it. Each output report read goes through Process into the core under mutex_, and the
 * core's status bytes wait in pending_ until the node is writable. Reads and writes each notify
 * changed_, which the waiting views use.
 */
#include "Gadget.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/Protocol.h"

namespace kwsim {

namespace {

using namespace std::chrono_literals;

// Directory of device controllers; Controllers returns its entry names sorted, and a gadget binds
// to one by writing that name to its UDC attribute.
constexpr const char* kUdcClass = "/sys/class/udc";
constexpr const char* kConfig = "configs/c.1";
constexpr const char* kStrings = "strings/0x409";  // US English
// Bind checks for the node every 5 ms until this much time has passed.
constexpr auto kNodeWait = 3s;            // for the device node to appear after binding
constexpr auto kIdleWait = 10ms;          // longest wait between the thread's other duties
// During this pause Run neither reads the node nor queues the held output.
constexpr auto kRebootPause = 50ms;       // from a reset command to the new announcement
constexpr auto kErrorPause = 10ms;        // after a failed read or write (cable pulled)

// Reads errno when called, so it must come before any other call that can change errno.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Sets error only when a place for it is given and always returns false, so callers can write
// return Fail(...).
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// lstat, so a dangling symbolic link also counts as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// One open, one write, one close; the write's errno is saved before close can change it, and a
// short write is reported with errno set to EIO.
bool WriteAttribute(const std::string& path, const void* data, size_t n, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail(error, ErrnoText("open " + path));
  const ssize_t done = ::write(fd, data, n);
  const int writeErrno = errno;
  ::close(fd);
  if (done != static_cast<ssize_t>(n)) {
    errno = done < 0 ? writeErrno : EIO;
    return Fail(error, ErrnoText("write " + path));
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  return WriteAttribute(path, text.data(), text.size(), error);
}

// A missing file gives an empty string; trailing newlines and spaces are stripped, so a port_num
// of "0\n" reads as "0".
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Four lower-case hex digits after 0x; the eight-byte buffer holds those six characters plus the
// terminator.
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", v);
  return text;
}

// A missing or unreadable directory gives an empty list; sorting makes the order, and so the
// choice of controller, stable.
std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Built on the first call; both reports hold 64 (Report Count 0x40) eight-bit fields after the
// report ID byte, hence kGadgetReportLength 65.
const std::vector<uint8_t>& GadgetReportDescriptor() {
  static const std::vector<uint8_t> descriptor = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x85, 0x01,        //   Report ID (1): host to device
      0x09, 0x02,        //   Usage (2)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x40,        //   Report Count (64)
      0x91, 0x02,        //   Output (Data, Variable, Absolute)
      0x85, 0x02,        //   Report ID (2): device to host
      0x09, 0x03,        //   Usage (3)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x40,        //   Report Count (64)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
  return descriptor;
}

// --- UsbHidGadget ---

UsbHidGadget::UsbHidGadget(GadgetIdentity identity, std::string configfsRoot)
    : identity_(std::move(identity)), root_(std::move(configfsRoot)) {}

UsbHidGadget::~UsbHidGadget() { Remove(); }

// With root "/sys/kernel/config/usb_gadget", name "kilnwise" and sub "UDC" this gives
// ".../usb_gadget/kilnwise/UDC"; an empty sub gives the gadget directory itself.
std::string UsbHidGadget::Dir(const std::string& sub) const {
  std::string path = root_ + "/" + identity_.name;
  if (!sub.empty()) path += "/" + sub;
  return path;
}

std::vector<std::string> UsbHidGadget::Controllers() { return ListDir(kUdcClass); }

// Needs the root to be a directory and at least one controller to exist.
bool UsbHidGadget::Available(const std::string& configfsRoot) {
  struct stat st{};
  return ::stat(configfsRoot.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !Controllers().empty();
}

// Skips this gadget's own directory, so its own stale binding does not count; returns the first
// sorted controller that no other gadget's UDC names, or empty when all are taken.
std::string UsbHidGadget::PickController() const {
  std::set<std::string> used;
  for (const std::string& g : ListDir(root_)) {
    if (g == identity_.name) continue;
    const std::string udc = ReadText(root_ + "/" + g + "/UDC");
    if (!udc.empty()) used.insert(udc);
  }
  for (const std::string& c : Controllers())
    if (!used.count(c)) return c;
  return {};
}

bool UsbHidGadget::Create(std::string* error) {
  if (created_) return Fail(error, "gadget " + identity_.name + " exists already");
  if (identity_.name.empty() || identity_.name.find('/') != std::string::npos)
    return Fail(error, "bad gadget name '" + identity_.name + "'");
  if (!Exists(root_))
    return Fail(error, root_ + " is missing: configfs with libcomposite is needed (as root)");
  // The old tree is unbound first, ignoring failure, then removed as far as it goes.
  if (Exists(Dir())) {
    // Left by a run that did not end cleanly.
    WriteText(Dir("UDC"), "\n", nullptr);
    RemoveTree();
  }

  // Each step of built short-circuits at the first failure, so error keeps the message of the step
  // that failed.
  auto makeDir = [&](const std::string& sub) {
    if (::mkdir(Dir(sub).c_str(), 0755) == 0) return true;
    return Fail(error, ErrnoText("mkdir " + Dir(sub)));
  };
  const std::vector<uint8_t>& descriptor = GadgetReportDescriptor();
  // Only the HID function gets protocol, subclass, report length and descriptor; the ACM function
  // is made with nothing written to it.
  const bool hid = identity_.function == GadgetFunction::Hid;
  const std::string function = FunctionDir();
  const bool built =
      makeDir("") &&
      WriteText(Dir("idVendor"), Hex4(identity_.vendorId), error) &&
      WriteText(Dir("idProduct"), Hex4(identity_.productId), error) &&
      WriteText(Dir("bcdDevice"), "0x0100", error) &&
      WriteText(Dir("bcdUSB"), "0x0200", error) &&
      makeDir(kStrings) &&
      WriteText(Dir(kStrings + std::string("/manufacturer")), identity_.manufacturer, error) &&
      WriteText(Dir(kStrings + std::string("/product")), identity_.product, error) &&
      WriteText(Dir(kStrings + std::string("/serialnumber")), identity_.serialNumber, error) &&
      makeDir(kConfig) &&
      WriteText(Dir(kConfig + std::string("/MaxPower")), "100", error) &&
      makeDir(kConfig + std::string("/") + kStrings) &&
      WriteText(Dir(kConfig + std::string("/") + kStrings + "/configuration"), "Bootloader",
                error) &&
      makeDir(function) &&
      (!hid || (WriteText(Dir(function + "/protocol"), "0", error) &&
                WriteText(Dir(function + "/subclass"), "0", error) &&
                WriteText(Dir(function + "/report_length"), std::to_string(kGadgetReportLength),
                          error) &&
                WriteAttribute(Dir(function + "/report_desc"), descriptor.data(),
                               descriptor.size(), error)));
  // RemoveTree ignores errors for parts never made, so it clears a tree broken off at any step.
  if (!built) {
    RemoveTree();
    return false;
  }
  // The link name matches the one RemoveTree unlinks; without the link the configuration has no
  // function.
  if (::symlink(Dir(function).c_str(), Dir(kConfig + std::string("/") + FunctionName()).c_str()) != 0) {
    Fail(error, ErrnoText("link the function"));
    RemoveTree();
    return false;
  }
  if (hid) {
    // "major:minor" of the function's character device; the node is /dev/hidg<minor>.
    const std::string dev = ReadText(Dir(function + "/dev"));
    // For a dev of "240:1" the node becomes /dev/hidg1.
    const size_t colon = dev.find(':');
    if (colon == std::string::npos) {
      Fail(error, "no device number in " + Dir(function + "/dev"));
      RemoveTree();
      return false;
    }
    devicePath_ = "/dev/hidg" + dev.substr(colon + 1);
  } else {
    // The serial function's terminal is /dev/ttyGS<port_num>.
    const std::string port = ReadText(Dir(function + "/port_num"));
    if (port.empty()) {
      Fail(error, "no port number in " + Dir(function + "/port_num"));
      RemoveTree();
      return false;
    }
    devicePath_ = "/dev/ttyGS" + port;
  }
  // Set before Bind so that Remove, called when binding fails, unbinds and removes the tree.
  created_ = true;
  if (!Bind(error)) {
    Remove();
    return false;
  }
  return true;
}

// An explicit udc in the identity wins over picking one; plugged_ is set once UDC is written, so
// Unplug can undo the binding even when the node never appears.
bool UsbHidGadget::Bind(std::string* error) {
  udc_ = identity_.udc.empty() ? PickController() : identity_.udc;
  if (udc_.empty()) return Fail(error, "no free USB device controller (is dummy_hcd loaded?)");
  if (!WriteText(Dir("UDC"), udc_, error)) return false;
  plugged_ = true;
  // The node appears when the function is bound.
  const auto deadline = std::chrono::steady_clock::now() + kNodeWait;
  while (!Exists(devicePath_)) {
    if (std::chrono::steady_clock::now() > deadline)
      return Fail(error, devicePath_ + " did not appear");
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool UsbHidGadget::Plug(std::string* error) {
  if (!created_) return Fail(error, "gadget not created");
  if (plugged_) return true;
  return Bind(error);
}

// Returns false when there is nothing to unbind or the write fails; plugged_ then stays as it was.
bool UsbHidGadget::Unplug() {
  if (!created_ || !plugged_) return false;
  if (!WriteText(Dir("UDC"), "\n", nullptr)) return false;
  plugged_ = false;
  return true;
}

// A second call returns at once because created_ is already false.
void UsbHidGadget::Remove() {
  if (!created_) return;
  Unplug();
  RemoveTree();
  created_ = false;
}

std::string UsbHidGadget::FunctionName() const {
  return identity_.function == GadgetFunction::Hid ? "hid.usb0" : "acm.usb0";
}

std::string UsbHidGadget::FunctionDir() const { return "functions/" + FunctionName(); }

// Reverse of creation: the link first, then the configuration's strings, the configuration, the
// function, the strings and the gadget directory, since rmdir fails on a directory that still
// holds children; all errors are ignored.
void UsbHidGadget::RemoveTree() {
  ::unlink(Dir(kConfig + std::string("/") + FunctionName()).c_str());
  ::rmdir(Dir(kConfig + std::string("/") + kStrings).c_str());
  ::rmdir(Dir(kConfig).c_str());
  ::rmdir(Dir(FunctionDir()).c_str());
  ::rmdir(Dir(kStrings).c_str());
  ::rmdir(Dir().c_str());
}

// --- GadgetSimulator ---

GadgetSimulator::GadgetSimulator(GadgetOptions options)
    : options_(std::move(options)),
      gadget_(options_.identity, options_.configfsRoot),
      core_(options_.config) {}

GadgetSimulator::~GadgetSimulator() { Stop(); }

// The node is opened non-blocking so the thread's reads and writes never block past poll's
// timeout.
bool GadgetSimulator::Start(std::string* error) {
  if (thread_.joinable() || fd_ >= 0) return Fail(error, "already started");
  if (!gadget_.Create(error)) return false;
  fd_ = ::open(gadget_.DevicePath().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    Fail(error, ErrnoText("open " + gadget_.DevicePath()));
    gadget_.Remove();
    return false;
  }
  stop_ = false;
  taking_ = options_.takeReports;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Run checks stop_ at least every kIdleWait, so the join returns soon; the node is closed before
// Remove, as UsbHidGadget::Remove requires.
void GadgetSimulator::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // plugMutex_ keeps this Remove from overlapping an Unplug made by the thread's hang-up handling
  // or from outside.
  std::lock_guard<std::mutex> lock(plugMutex_);
  gadget_.Remove();
}

bool GadgetSimulator::Unplug() {
  std::lock_guard<std::mutex> lock(plugMutex_);
  return gadget_.Unplug();
}

// Only buffers the bytes; Run moves them into pending_ on its next turn, behind reports already
// queued.
void GadgetSimulator::SendStatus(const std::vector<uint8_t>& statuses) {
  std::lock_guard<std::mutex> lock(mutex_);
  unasked_.insert(unasked_.end(), statuses.begin(), statuses.end());
}

std::vector<std::vector<uint8_t>> GadgetSimulator::OutputReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

size_t GadgetSimulator::OutputReportCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reportCount_;
}

size_t GadgetSimulator::InputReportsSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inputSent_;
}

std::vector<uint8_t> GadgetSimulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Received();
}

std::vector<uint8_t> GadgetSimulator::Image() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Image();
}

std::vector<uint8_t> GadgetSimulator::LastImageReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.LastImageReport();
}

BootloaderCore::State GadgetSimulator::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.state();
}

int GadgetSimulator::Resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Resets();
}

int GadgetSimulator::Announcements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return core_.Announcements();
}

// The predicate is checked under mutex_ at once and after each notification of changed_, until it
// holds or the timeout ends.
bool GadgetSimulator::WaitFor(const std::function<bool(const BootloaderCore&)>& pred,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return pred(core_); });
}

bool GadgetSimulator::WaitForOutputReports(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return reportCount_ >= n; });
}

void GadgetSimulator::Notify(PtyTraffic::Kind kind, std::vector<uint8_t> bytes,
                             BootloaderCore::State state) {
  if (options_.observer) options_.observer(PtyTraffic{kind, std::move(bytes), state});
}

// Runs on the thread only, since pending_ is unguarded; silent drops everything, otherwise each
// status becomes a 65-byte report [kInputReportIdPreset, status, zeros].
void GadgetSimulator::Queue(const std::vector<uint8_t>& statuses) {
  if (options_.silent) return;
  for (uint8_t status : statuses) {
    std::vector<uint8_t> report(kGadgetReportLength, 0);
    report[0] = kw::proto::kInputReportIdPreset;
    report[1] = status;
    pending_.push_back(std::move(report));
  }
}

// Feeds the core under mutex_ and learns, by comparing counters and the hang-up flag before and
// after, whether this report caused a reset, an announcement or a new hang-up; observer calls and
// queuing run after the lock is released.
void GadgetSimulator::Process(const uint8_t* report, size_t n) {
  std::vector<uint8_t> out;
  bool reset = false;
  bool announced = false;
  bool hungUp = false;
  BootloaderCore::State arrivedIn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reportCount_;
    if (options_.keepReports) reports_.emplace_back(report, report + n);
    arrivedIn = core_.state();
    const int resets = core_.Resets();
    const int announcements = core_.Announcements();
    const bool wasHungUp = core_.HungUp();
    // Byte 0 is the report ID; the payload follows.
    if (n > 1) core_.ReceiveReport(report + 1, n - 1);
    out = core_.TakeOutput();
    reset = core_.Resets() != resets;
    announced = core_.Announcements() != announcements;
    hungUp = core_.HungUp() && !wasHungUp;
  }
  changed_.notify_all();

  // Trailing zeros are trimmed but one byte stays: payload [5, 7, 0, 0] gives shown 2, and [0, 0]
  // gives shown 1.
  size_t shown = n > 1 ? n - 1 : 0;
  while (shown > 1 && report[shown] == 0) --shown;  // report[shown] is payload byte shown-1
  Notify(PtyTraffic::Kind::FromHost, std::vector<uint8_t>(report + 1, report + 1 + shown),
         arrivedIn);

  if (reset) {
    // The controller reboots: its announcement follows after a pause.
    heldOutput_ = std::move(out);
    rebooting_ = true;
    rebootEnd_ = Clock::now() + kRebootPause;
    // State() takes mutex_ itself, so it is called only after the locked block has ended.
    Notify(PtyTraffic::Kind::Reset, {}, State());
  } else {
    if (announced) Notify(PtyTraffic::Kind::Announce, {}, State());
    Queue(out);
  }
  // A new hang-up either stops reading via taking_ or unbinds through Unplug, which takes
  // plugMutex_.
  if (hungUp) {
    if (options_.hangUpStalls) {
      taking_ = false;
    } else {
      Unplug();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under mutex_ before the notification, so a waiter woken by changed_ sees it.
      hungUp_ = true;
    }
    changed_.notify_all();
    Notify(PtyTraffic::Kind::HangUp, {}, State());
  }
}

// Each turn releases held output once the reboot pause is over, moves unasked statuses into
// pending_, polls, then reads at most one report and writes at most one.
void GadgetSimulator::Run() {
  std::vector<uint8_t> buf(4096);
  while (!stop_) {
    if (rebooting_ && Clock::now() >= rebootEnd_) {
      rebooting_ = false;
      Queue(heldOutput_);
      heldOutput_.clear();
    }
    std::vector<uint8_t> unasked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unasked.swap(unasked_);
    }
    Queue(unasked);
    // While the controller reboots, reports from the host wait in the kernel's queue.
    short events = rebooting_ || !taking_ ? 0 : POLLIN;
    if (!pending_.empty()) events |= POLLOUT;
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kIdleWait.count()));
    // A timeout or a poll error simply starts the next turn, which rechecks stop_.
    if (ready <= 0) continue;

    if (p.revents & POLLIN) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) {
        Process(buf.data(), static_cast<size_t>(n));
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        std::this_thread::sleep_for(kErrorPause);
      }
    }
    if ((p.revents & POLLOUT) && !pending_.empty()) {
      // Only the front report is written per turn, so input reports leave in the order they were
      // queued.
      const ssize_t n = ::write(fd_, pending_.front().data(), pending_.front().size());
      if (n >= 0) {
        // The status byte is taken before the erase, for the observer.
        const uint8_t status = pending_.front()[1];
        pending_.erase(pending_.begin());
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++inputSent_;
        }
        changed_.notify_all();
        Notify(PtyTraffic::Kind::ToHost, {status}, State());
      } else if (errno != EAGAIN && errno != EINTR) {
        // Not connected (cable pulled, or the host has not configured the device yet): the
        // report is kept for when it is.
        std::this_thread::sleep_for(kErrorPause);
      }
    }
  }
}

}  // namespace kwsim
