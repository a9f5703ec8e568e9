// Fake HID devices for the HID link's tests and the window's: a device of the expected kind with
// one thing changed, reports as the link writes them, and the table of what discovery accepts
// (one pass in the link's tests, the same table through the window in the window's). The link
// knows no protocol: what it matches and the report IDs are the fake device's, which are the
// controller's.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>

#include "FakeHidDevice.h"
#include "link/HidLink.h"

namespace hidcases {

using kwsim::FakeHidConfig;
using kwsim::FakeHidDevice;
using Report = std::vector<uint8_t>;

inline const kw::HidMatch kMatch{FakeHidConfig{}.vendorId, FakeHidConfig{}.manufacturer.value()};
// Byte 0 of an output report, and what the reader puts there before each read.
inline constexpr uint8_t kOutputReportId = 1;
inline constexpr uint8_t kInputReportId = 2;

inline Report ReportOf(size_t length, uint8_t fill) {
  Report r(length, fill);
  r[0] = kOutputReportId;
  return r;
}

// A controller's interface, with a path no other device of the test has.
inline FakeHidConfig Device(std::function<void(FakeHidConfig&)> change = {}) {
  static int serial = 0;
  FakeHidConfig c;
  c.path = "/dev/fakehid" + std::to_string(serial++);
  if (change) change(c);
  return c;
}

inline std::vector<FakeHidConfig> Repeat(int n, const FakeHidConfig& base) {
  std::vector<FakeHidConfig> v;
  for (int i = 0; i < n; ++i) {
    FakeHidConfig c = base;
    c.path = "/dev/fakehid-many" + std::to_string(i);
    v.push_back(c);
  }
  return v;
}

struct DiscoveryCase {
  const char* name;
  std::vector<FakeHidConfig> devices;
  int accepted;  // index of the device taken, -1 for none
  std::string product = "Kiln controller bootloader";  // as shown, when accepted
};

inline std::vector<DiscoveryCase> DiscoveryCases() {
  const FakeHidConfig logitech = Device([](FakeHidConfig& c) {
    c.vendorId = 0x046D;
    c.manufacturer = "Logitech";
    c.inputReportLength = 8;
    c.outputReportLength = 0;
  });
  std::vector<FakeHidConfig> tooMany = Repeat(128, logitech);
  tooMany.push_back(Device());

  return {
      {"exact KORLIN, any product ID, short reports",
       {Device([](FakeHidConfig& c) {
         c.productId = 0x1234;
         c.inputReportLength = 9;
         c.outputReportLength = 33;
       })},
       0},
      {"strings end at their first zero character",
       {Device([](FakeHidConfig& c) {
         c.manufacturer = std::string("KORLIN\0\0", 8);
         c.product = std::string("Kiln\0junk", 9);
       })},
       0, "Kiln"},
      {"manufacturer differs in case", {Device([](FakeHidConfig& c) { c.manufacturer = "Korlin"; })},
       -1},
      {"manufacturer with extra characters",
       {Device([](FakeHidConfig& c) { c.manufacturer = "KORLIN "; }),
        Device([](FakeHidConfig& c) { c.manufacturer = "KORLIN Ltd"; }),
        Device([](FakeHidConfig& c) { c.manufacturer = "KORLI"; })},
       -1},
      {"matching manufacturer, other vendor ID",
       {Device([](FakeHidConfig& c) { c.vendorId = 0x0484; })}, -1},
      {"vendor ID cannot be read", {Device([](FakeHidConfig& c) { c.vendorIdReadable = false; })},
       -1},
      {"no manufacturer string", {Device([](FakeHidConfig& c) { c.manufacturer.reset(); })}, -1},
      {"no serial-number string", {Device([](FakeHidConfig& c) { c.serialNumber.reset(); })}, -1},
      {"no product string", {Device([](FakeHidConfig& c) { c.product.reset(); })}, -1},
      {"report lengths cannot be read",
       {Device([](FakeHidConfig& c) { c.reportLengthsReadable = false; })}, -1},
      {"input report shorter than 2", {Device([](FakeHidConfig& c) { c.inputReportLength = 1; })},
       -1},
      {"output report shorter than 2",
       {Device([](FakeHidConfig& c) { c.outputReportLength = 1; })}, -1},
      {"others before the match are passed over",
       {logitech, Device([](FakeHidConfig& c) { c.openable = false; }),
        Device([](FakeHidConfig& c) { c.vendorId = 0x0484; }), Device()},
       3},
      {"two matching devices: the first is taken", {Device(), Device()}, 0},
      {"the only match is interface 129", tooMany, -1},
  };
}

// Interfaces after the accepted one, and past the 128th, are never opened; every one that was
// examined and not taken is closed again.
inline void ExpectExamined(kwsim::FakeHidBackend& backend, int accepted) {
  for (size_t i = 0; i < backend.size(); ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    FakeHidDevice& device = backend.device(i);
    const bool isAccepted = static_cast<int>(i) == accepted;
    EXPECT_EQ(device.IsOpen(), isAccepted);
    const bool examined = i < 128 && (accepted < 0 || static_cast<int>(i) <= accepted);
    EXPECT_EQ(device.OpenAttempts() > 0, examined);
    if (!isAccepted) {
      EXPECT_EQ(device.WrittenCount(), 0u);
    }
  }
}

// Whether the back end's watch holds a change that nobody has taken yet. A loop that takes it
// hands it to the runner, which looks in the same call: once it is taken, what the runner found
// is there to see.
inline bool WatchPending(kwsim::FakeHidBackend& backend) {
  pollfd p{static_cast<int>(backend.WatchHandle()), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace hidcases
