/*
 * Hands each HID controller to one runner at a time: Find records an opened controller's path in
 * handedOut_, which later Find calls skip until Release removes it, while TakeWatchEvents counts
 * possible device-list changes.
 */
#include "run/HidDiscovery.h"

#include <algorithm>

#include "boot/Protocol.h"

namespace kw {

HidDiscovery::HidDiscovery(HidBackend* backend) {
  // With no back end given, the platform's own is made and kept in own_, so it lives exactly as
  // long as this object.
  if (!backend) {
    own_ = MakePlatformHidBackend();
    backend = own_.get();
  }
  backend_ = backend;
  watch_ = backend_->WatchHandle();
}

HidDiscovery::~HidDiscovery() = default;

void HidDiscovery::TakeWatchEvents() {
  if (backend_->TakeWatchEvents()) ++changes_;
}

HidFound HidDiscovery::Find(bool* refused, const std::string& serialNumber) {
  HidFound found = FindHidController(*backend_, {proto::kHidVendorId, proto::kHidManufacturer},
                                     handedOut_, refused, serialNumber);
  // Only an opened controller is recorded, so one that is refused or absent stays findable on the
  // next pass.
  if (found.device) handedOut_.push_back(found.path);
  return found;
}

std::vector<HidControllerListing> ListControllers(HidBackend& backend, HidLook look) {
  return ListHidControllers(backend, {proto::kHidVendorId, proto::kHidManufacturer}, look);
}

bool HidDiscovery::Listed(const std::string& path) {
  const std::vector<HidListing> listed = backend_->Enumerate();
  return std::any_of(listed.begin(), listed.end(), [&](const HidListing& l) { return l.path == path; });
}

void HidDiscovery::Release(const std::string& path) {
  const auto it = std::find(handedOut_.begin(), handedOut_.end(), path);
  if (it != handedOut_.end()) handedOut_.erase(it);
}

}  // namespace kw
