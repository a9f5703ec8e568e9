// HID discovery for the whole process: the back end (hidapi's set-up and tear-down are the
// process's, so there is one), its watch on the system's device list, and the interfaces already
// handed to a runner, so that each controller goes to exactly one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/HidDevice.h"
#include "link/HidLink.h"

namespace kw {

class HidDiscovery {
 public:
  // backend null: the platform's own, owned here.
  explicit HidDiscovery(HidBackend* backend = nullptr);
  ~HidDiscovery();
  HidDiscovery(const HidDiscovery&) = delete;
  HidDiscovery& operator=(const HidDiscovery&) = delete;

  HidBackend& backend() { return *backend_; }

  // Readable when the device list may have changed; kNoWaitHandle when the system offers no
  // watch (discovery then looks again every kHidLookInterval).
  WaitHandle WatchHandle() const { return watch_; }
  // Takes what made the watch readable; counts a change when it may concern a HID interface.
  void TakeWatchEvents();
  // Counts the changes seen on the watch, so that every runner sharing it hears of each.
  uint64_t changes() const { return changes_; }

  // One pass: the first controller present and not handed out yet, open and now handed out.
  // found.device is null when there is none; *refused then tells whether a controller is
  // listed that could not be opened (busy, or not yet given to the user).
  // serialNumber, when not empty, takes only the controller with that serial number.
  HidFound Find(bool* refused, const std::string& serialNumber = {});
  // Whether the system still lists an interface at path (a controller unplugged, or gone to
  // re-enumerate, is not).
  bool Listed(const std::string& path);
  // The runner that held the interface at path has let it go.
  void Release(const std::string& path);

 private:
  std::unique_ptr<HidBackend> own_;
  HidBackend* backend_;
  WaitHandle watch_ = kNoWaitHandle;
  uint64_t changes_ = 0;
  std::vector<std::string> handedOut_;
};

// The controllers present as discovery would take them (by its own test), each free, busy or
// not the user's: what `--list` shows.
std::vector<HidControllerListing> ListControllers(HidBackend& backend, HidLook look = HidLook::Open);

// How often discovery looks again while a controller is listed but refused, or when there is no
// watch on the device list.
inline constexpr double kHidLookInterval = 0.05;

}  // namespace kw
