// The HID link: discovery of the controller among the HID interfaces, and the open link, which
// owns its device, a reader thread (HidThread) that fetches one input report per request, and a
// writer thread that writes the output reports handed to it, in order. Neither thread ever
// holds up the caller; what they find out reaches the caller as events.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/HidDevice.h"
#include "link/WriteKind.h"

namespace kw {

// How many interfaces one discovery pass examines at most.
inline constexpr int kHidMaxInterfaces = 128;
// How long one read of the reader thread waits before it looks whether it should stop.
inline constexpr int kHidReadTimeoutMs = 10;

// What identifies the controller.
struct HidMatch {
  uint16_t vendorId = 0;
  std::string manufacturer;
};

struct HidFound {
  std::unique_ptr<HidDevice> device;
  std::string path;
  std::string manufacturer, serialNumber, product;  // as far as their first zero character
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
};

// One discovery pass: examines at most kHidMaxInterfaces interfaces in the back end's order and
// returns the first that matches, open. A device whose report lengths are unknown or shorter
// than two bytes (report ID and one byte) is passed over, and so is every path in `skip`.
// found.device is null when none matches; *refused then tells whether an interface that the
// system lists as a matching one could not be opened or examined (held by another program, or
// not yet given to the user), which is worth another look soon.
// serialNumber, when not empty, takes only the controller with that serial number.
HidFound FindHidController(HidBackend& backend, const HidMatch& match,
                           const std::vector<std::string>& skip = {}, bool* refused = nullptr,
                           const std::string& serialNumber = {});

// A controller present, as a list shows it: one that discovery would accept (the same test of
// the same interfaces), and whether it can be taken now.
enum class HidControllerState : uint8_t {
  Free,      // it opened
  Busy,      // another handle holds it (another program, or a link of this one)
  NoAccess,  // the user may not open it
};
struct HidControllerListing {
  std::string path;
  std::string product, serialNumber;
  HidControllerState state = HidControllerState::Free;
};
// How a list looks at an interface.
enum class HidLook : uint8_t {
  Open,      // opens it for a moment: one that does not open is busy (or not the user's)
  Describe,  // opens nothing: what the system tells of it (HidBackend::Describe) is examined
};
// Lists the controllers among the first kHidMaxInterfaces interfaces, in the back end's order. An
// interface that the system's list shows as another vendor's or maker's is passed over. With
// HidLook::Open each other one is opened for a moment and examined as discovery examines it, or,
// when it does not open, examined through what the system tells of it; with HidLook::Describe
// nothing is opened, and none is found busy.
std::vector<HidControllerListing> ListHidControllers(HidBackend& backend, const HidMatch& match,
                                                     HidLook look = HidLook::Open);

// What an open link to a controller tells its owner.
struct HidEvent {
  enum class Kind {
    StatusByte,  // byte: byte 1 of an input report that was asked for
    Written,     // ok, tag, write: an output report handed to Send has been written, or failed
    Gone,        // a read failed: the device has gone (unplugged, re-enumerating); told once
    Closed,      // the link has ended after BeginClose; it may be destroyed
  };
  Kind kind = Kind::StatusByte;
  uint8_t byte = 0;
  bool ok = false;
  WriteTag tag;
  WriteKind write = WriteKind::Once;
};
// Called on whatever thread the link tells from; it must hand the event over, not act on it there.
using HidEventSink = std::function<void(const HidEvent&)>;

// An open link to a controller as its owner uses it: reports out, input asked for, the close.
// HidLink is the one over a device; tests put one of their own in its place.
class HidChannel {
 public:
  virtual ~HidChannel() = default;
  // Queues one whole output report (byte 0 the report ID); its completion is told as Written.
  virtual void Send(std::vector<uint8_t> report, WriteKind kind, WriteSequence sequence, WriteTag tag) = 0;
  // Asks for the next input report; it is told as StatusByte.
  virtual void RequestInput() = 0;
  // No more reads or writes; Closed is told once the link has ended.
  virtual void BeginClose() = 0;
};

class HidLink final : public HidChannel {
 public:
  using Event = HidEvent;
  using EventSink = HidEventSink;

  // Starts the reader and the writer on an accepted device. inputReportId goes into byte 0 of
  // the read buffer before each read.
  HidLink(std::unique_ptr<HidDevice> device, uint16_t inputReportLength,
          uint16_t outputReportLength, uint8_t inputReportId, EventSink sink);
  // Stops both threads, waits for them and closes the device.
  ~HidLink();
  HidLink(const HidLink&) = delete;
  HidLink& operator=(const HidLink&) = delete;

  // Queues one whole output report (byte 0 the report ID). A report of another length than the
  // device's output reports is not written and counts as failed. After BeginClose nothing is
  // queued any more, and no Written event follows. A required report is repeated
  // while it fails, up to the bound; once it is given up, the rest of its sequence is dropped.
  void Send(std::vector<uint8_t> report, WriteKind kind, WriteSequence sequence, WriteTag tag) override;
  // Asks the reader for the next input report.
  void RequestInput() override;
  // No more reads or writes: reports still queued are dropped, and the device is asked to end
  // what it waits on. The sink gets Closed once the reader (within kHidReadTimeoutMs) and the
  // writer (after the write it is in) have ended.
  void BeginClose() override;

  uint16_t outputReportLength() const { return outLength_; }

 private:
  void HidThread();  // the reader
  void WriterThread();
  void ThreadEnded();

  struct Write {
    std::vector<uint8_t> report;
    WriteKind kind;
    WriteSequence sequence;
    WriteTag tag;
  };

  std::unique_ptr<HidDevice> device_;
  const uint16_t inLength_;
  const uint16_t outLength_;
  const uint8_t inputReportId_;
  const EventSink sink_;

  std::mutex mutex_;
  std::condition_variable readWanted_;
  std::condition_variable writeWanted_;
  bool stopping_ = false;
  uint64_t requests_ = 0;  // input reports asked for
  uint64_t served_ = 0;    // requests answered
  bool goneTold_ = false;  // the reader's thread alone
  std::deque<Write> writes_;
  std::atomic<int> liveThreads_{2};

  std::thread reader_;
  std::thread writer_;
};

}  // namespace kw
