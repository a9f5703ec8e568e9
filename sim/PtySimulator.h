// The bootloader on the master side of a pseudo-terminal: the host opens the slave like a
// serial port. A background thread reads what the host writes, feeds it to a BootloaderCore and
// writes the status codes back.
//
// It serves one session after another, as a controller does: after the completion ')' the
// controller restarts into its bootloader and announces itself again, as it does after the reset
// command, and a host that opens and configures the port anew gets an announcement too.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "BootloaderCore.h"
#include "boot/Protocol.h"

namespace kwsim {

// What the simulator saw or did, for logging.
struct PtyTraffic {
  enum class Kind {
    FromHost,   // bytes taken from the host
    ToHost,     // bytes written to the host
    Announce,   // a session started (its identification follows as ToHost)
    Reset,      // a reset command was taken; the announcement follows after the reboot pause
    HangUp,     // the hang-up fault closed the line
  };
  Kind kind;
  std::vector<uint8_t> bytes;
  BootloaderCore::State state;  // FromHost: the state the bytes arrived in; others: the state after
};

struct PtyOptions {
  Config config;
  // Hold reception to the line rate (9600 baud, 11 bits a byte). Unpaced, bytes are taken as
  // fast as they come, but the completion ')' still comes no sooner than the line could have
  // carried the image.
  bool paced = true;
  // The line's rate in bytes a second, for both (a test whose host is held to a faster line
  // holds the simulator to the same).
  double lineBytesPerSecond = kw::proto::kLineBytesPerSecond;
  // A symlink to the slave, made on Start and removed on Stop (empty: none).
  std::string linkPath;
  // Announce whenever a host configures the slave (9600 baud, two stop bits) after it was not so
  // configured: at the first opening, and at every later one by a host that put the port's
  // settings back when it closed it. The host purges the port right after opening it, so an
  // earlier announcement would be lost.
  bool announceOnConfigure = true;
  // Serve on this existing terminal (a USB gadget's /dev/ttyGS0, say) instead of a
  // pseudo-terminal of our own. It is set raw: such a terminal starts cooked, with echo. Nothing
  // of the host's opening or settings can be seen from this side, so the bootloader announces
  // itself when the simulator starts (its power-up) and after each completion or reset, and
  // announceOnConfigure and linkPath do not apply. A hang-up of the terminal (the cable pulled)
  // ends the service as the hang-up fault does.
  std::string ttyPath;
  // Called on the simulator's thread, outside its lock.
  std::function<void(const PtyTraffic&)> observer;
};

class PtySimulator {
 public:
  explicit PtySimulator(PtyOptions options);
  ~PtySimulator();
  PtySimulator(const PtySimulator&) = delete;
  PtySimulator& operator=(const PtySimulator&) = delete;

  // Creates the pseudo-terminal (and the link), or opens the terminal of ttyPath, and starts the
  // thread. On failure returns false with a reason in *error.
  bool Start(std::string* error = nullptr);
  bool OnExistingTty() const { return !options_.ttyPath.empty(); }
  // Joins the thread, closes the pseudo-terminal and removes the link. Safe to call twice.
  void Stop();
  // Announces at once, configured or not (for tests).
  void AnnounceNow();

  std::string SlavePath() const;
  std::string LinkPath() const { return options_.linkPath; }

  // Thread-safe views of the bootloader.
  std::vector<uint8_t> Received() const;
  std::vector<uint8_t> Image() const;
  BootloaderCore::State State() const;
  int Resets() const;
  int Announcements() const;
  int Completions() const;
  // True once the hang-up fault has closed the master (or the existing terminal hung up).
  bool HungUp() const { return hungUp_.load(); }

  // Waits until pred(core) holds (checked under the lock after every change) or the timeout
  // passes; returns whether it holds.
  bool WaitFor(const std::function<bool(const BootloaderCore&)>& pred,
               std::chrono::milliseconds timeout) const;

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  bool HostConfigured() const;
  void DoAnnounce();
  // Feeds host bytes to the core. A reset stops the feed: the rest is kept in heldInput_ and the
  // announcement in heldOutput_ until the reboot pause is over.
  void Process(const std::vector<uint8_t>& bytes);
  void WriteOut(const std::vector<uint8_t>& bytes);
  void HangUpLine();
  void Notify(PtyTraffic::Kind kind, std::vector<uint8_t> bytes, BootloaderCore::State state);
  void SleepUntil(Clock::time_point t);
  // Whether these bytes, taken now, would complete the image.
  bool WouldComplete(const uint8_t* bytes, size_t n);
  // Reads what the host wrote into buf (at most size bytes): the count, 0 for a status packet
  // (a purge sets hostPurged_), or the read's failure.
  ssize_t ReadHost(uint8_t* buf, size_t size);
  // Reads the purges that wait to be read (they set hostPurged_), so that nothing is sent after
  // a purge while the purge is still unknown.
  void TakePendingPurges();

  PtyOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  BootloaderCore core_;  // guarded by mutex_
  std::string slavePath_;
  int master_ = -1;      // the pseudo-terminal's master, or the terminal of ttyPath
  int slave_ = -1;       // held open so the master sees no hang-up between the host's opens
  bool linkMade_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> announceNow_{false};
  std::atomic<bool> hungUp_{false};

  // Used by the thread only.
  bool configuredSeen_ = false;    // the slave was at the bootloader's settings at the last look
  bool hostPurged_ = false;        // a host purged the port (it has just opened it)
  bool restartPending_ = false;    // programming completed: the controller restarts
  Clock::time_point restartAt_;
  bool rebooting_ = false;
  Clock::time_point rebootEnd_;
  // Unpaced: when a 9600-baud line would have carried every byte taken so far. A controller
  // confirms its image only once its last byte has crossed the line, so the ')' waits for it.
  Clock::time_point unpacedLineFree_{};
  std::vector<uint8_t> heldInput_;
  std::vector<uint8_t> heldOutput_;
};

// "2F 55 AA 46".
std::string HexBytes(const std::vector<uint8_t>& bytes);
// Status codes as read: "'1' '+' ':'", "tab", other bytes as "0x41".
std::string DescribeCodes(const std::vector<uint8_t>& bytes);

}  // namespace kwsim
