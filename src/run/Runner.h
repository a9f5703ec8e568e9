// The runner: one programming session with its links, carried out. It owns the session, the
// serial link, the HID link and any links still closing, and looks for the USB controller. It
// carries out every action that touches a link itself and hands a front end only what a person
// sees (Presenter). It never waits: it publishes what it waits for (Waits), and the front end's
// own loop (Qt's notifiers and timers, poll(), WaitForMultipleObjects) calls it back when one
// of those is ready or the deadline has come. Nothing in it is shared by the process, so one
// loop can drive several runners.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/Words.h"
#include "link/HidLink.h"
#include "link/SerialLink.h"
#include "link/SerialPort.h"
#include "link/WaitHandle.h"
#include "run/HidDiscovery.h"
#include "run/Milestone.h"
#include "run/Wakeup.h"

namespace kw {

class Session;
struct Actions;
namespace act {
struct Write;
}

// What a person sees of a session; each front end shows it its own way.
class Presenter {
 public:
  virtual ~Presenter() = default;
  virtual void Log(const LogEntry& entry) = 0;
  virtual void Counter(const std::string& /*text*/) {}
  virtual void Progress(uint32_t /*bytes*/, uint32_t /*total*/) {}
  virtual void Enable(Control /*control*/, bool /*on*/) {}
  virtual void CheckTarget(Target /*target*/) {}
  virtual void Finished(Outcome /*outcome*/) {}
  // A write the session wanted to hear about is done: the opening report, the reset command.
  virtual void Written(Notice /*notice*/, bool /*ok*/) {}
  // How far the run has got. Told from within the runner: a presenter notes it and acts on it
  // once the runner's call has returned.
  virtual void Reached(const Milestone& /*milestone*/) {}
};

// What the runner waits for. Handles to wait on for reading and for writing, and the moment
// (by the runner's clock, in seconds) at which it wants OnDeadline; empty when nothing is due.
struct Waits {
  std::vector<WaitHandle> readable;
  std::vector<WaitHandle> writable;
  std::optional<double> deadline;
  bool operator==(const Waits&) const = default;
};

struct RunnerSetup {
  const Clock* clock = nullptr;  // null: the steady clock, owned by the runner
  SessionSettings session;
  SerialPortOpener openPort;  // null: the system's ports
  // Where USB controllers come from; null: this runner takes none. Shared by every runner of a
  // process, and outlives them.
  HidDiscovery* discovery = nullptr;
  // Only the USB controller with this serial number; empty: the first one not taken.
  std::string hidSerial;
  // Makes the link to a controller discovery found; null: a HidLink on its device.
  std::function<std::unique_ptr<HidChannel>(HidFound& found, HidEventSink sink)> openHid;
};

class Runner {
 public:
  Runner(Presenter& presenter, RunnerSetup setup = {});
  // Closes every link; waits for the HID link's threads.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // --- the user ---
  // A file was read (image) and checked (damaged: not sound Intel HEX). A damaged image goes to
  // a controller only once a target is chosen for it, or when the user said yes to it before
  // (accepted: the command line's --force).
  void LoadImage(std::shared_ptr<const std::vector<uint8_t>> image, bool damaged, bool accepted = false);
  // While a damaged image is loaded, choosing a target erases the controller for it: the user
  // is asked first, and the answer chooses the target (yes) or none (no).
  bool TargetNeedsQuestion(Target target) const;
  void ChooseTarget(Target target);
  void Program();
  void Reset();
  // One attempt to open the named port as the link; nothing while a link is open or closing.
  // Returns why the port itself could not be opened (None when it was, or nothing was tried).
  OpenRefusal ChoosePort(const std::string& name);
  bool CloseNeedsQuestion() const;
  // The session ends: a transfer is cancelled, the links are closed, discovery opens nothing
  // more. Waits for the HID link's threads.
  void Close();

  // --- an unattended run (the command line) ---
  // With a link open: waits for the bootloader, programs once it is ready and waits for the
  // confirmation, each wait within its limit, and tells how it ended (Milestone::Ended).
  // afterNextAnnouncement: the run begins with the bootloader's next announcement, not with one
  // heard before (a station's next unit).
  void StartRun(const RunLimits& limits, bool afterNextAnnouncement = false);
  // With a link open: sends the reset command and tells whether it left.
  void StartReset(double limit);
  // The run is no longer followed; nothing more is told of it.
  void StopFollowing() { run_.step = RunStep::None; }
  bool Following() const { return run_.step != RunStep::None; }
  // While no target is chosen, the serial port's input is read and thrown away, and each
  // announcement of a bootloader in it told (Milestone::Identified, no generation): nothing
  // answers a controller restarting after its programming, and nothing it said is left for later.
  void ListenForRestarts(bool on);
  // The process was stopped for this long (no port can have taken anything meanwhile): it does
  // not count against a transfer that takes nothing.
  void Paused(double seconds) { run_.lastMove += seconds; }

  // --- the loop ---
  // Up to date after every call into the runner.
  const Waits& waits() const { return waits_; }
  // A handle of waits() is ready.
  void OnReady(WaitHandle handle);
  // The deadline has come (an early call does no harm).
  void OnDeadline();

  // --- what front ends look at ---
  // The target the session works for now (none after a completion).
  Target target() const;
  // The bootloader's generation as it last announced itself ("v2.0"); empty before that.
  std::string Generation() const;
  // Image bytes that have left the link in the current (or last) transfer, and for how long the
  // transfer has been running.
  uint32_t BytesOnWire() const;
  double SendingSeconds() const;
  double Now() const { return clock_.Now(); }
  bool SerialLinkOpen() const { return serial_ != nullptr; }
  bool HidLinkOpen() const { return hid_ != nullptr; }
  bool HidCloseInProgress() const { return !closingHid_.empty(); }
  // The USB controller last opened: its path, product and serial number (empty before one).
  struct HidSeen {
    std::string path, product, serialNumber;
  };
  const HidSeen& lastHid() const { return lastHid_; }
  // The serial port stopped answering (an adapter pulled, the other end gone).
  bool PortFailed() const { return portFailed_; }

 private:
  struct LinkEvent {
    uint64_t link;
    HidEvent event;
  };
  // A serial write the session wants to hear about: done once the port has taken byte `end`.
  struct SerialNotice {
    uint64_t end;
    WriteTag tag;
    WriteKind kind;
  };

  void Apply(const Actions& actions);
  void ApplyEach(const Actions& actions);
  void Carry(const act::Write& w);
  void SerialWork(bool read);
  void SerialFailed();
  void SerialNotices();
  void TakeHidEvents();
  void SearchHid();
  void CloseHid();
  void LetGoOfClosingLinks();
  void Publish();
  // Milestones: what changed in the session since the last look.
  void LookAtSession();
  void Tell(const Milestone& m);
  void Tell(Milestone::Kind kind);
  void FollowRun();
  void TransferStarted(uint32_t total);
  void EndRun(RunEnd end, RunWait wait = RunWait::None, double limit = 0);
  void ListenForRestartsWork();

  friend struct RunnerTestSeam;  // tests look at the session through it

  enum class RunStep { None, Identify, Ready, Entry, Transfer, Confirm, Reset };
  struct Run {
    RunStep step = RunStep::None;
    RunLimits limits;
    double deadline = 0;
    bool afterNext = false;
    uint32_t identificationsAtStart = 0;
    uint32_t errorsAtStart = 0;
    // The transfer: whether bytes are on their way, when they last grew, how it ended.
    bool sending = false;
    double lastMove = 0;
    uint32_t lastWire = 0;
    std::optional<Outcome> outcome;
    std::optional<bool> resetWritten;
  };
  // What the session showed at the last look, to tell its changes as milestones.
  struct Seen {
    uint32_t identifications = 0;
    bool ready = false;
    bool awaitingEntry = false;
    bool confirmed = false;
  };
  void Enter(RunStep step, double limit);

  Presenter& presenter_;
  RunnerSetup setup_;
  std::unique_ptr<Clock> ownClock_;
  const Clock& clock_;
  std::unique_ptr<Session> session_;
  Run run_;
  Seen seen_;
  bool listenForRestarts_ = false;
  bool transferTold_ = false;  // the running transfer's start has been told
  bool closed_ = false;

  std::unique_ptr<SerialLink> serial_;
  bool portFailed_ = false;
  std::deque<SerialNotice> serialNotices_;

  Wakeup wakeup_;
  std::mutex hidMutex_;
  std::deque<LinkEvent> hidEvents_;  // from the link's threads
  std::unique_ptr<HidChannel> hid_;
  std::string hidPath_;
  HidSeen lastHid_;
  uint64_t hidNumber_ = 0;  // numbers the links, so that a closed link's late events are dropped
  struct ClosingHid {
    uint64_t number;
    std::unique_ptr<HidChannel> link;
    std::string path;
  };
  std::vector<ClosingHid> closingHid_;
  bool searchDue_ = true;        // look as soon as the loop runs
  uint64_t changesSeen_ = 0;     // the discovery's watch changes already looked at
  std::optional<double> lookAt_;  // look again then: a controller was listed but refused

  Waits waits_;
};

}  // namespace kw
