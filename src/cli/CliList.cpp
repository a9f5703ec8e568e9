// --list, and the controllers present as a run sees them.
#include "cli/CliList.h"

#include <memory>

#include "boot/Protocol.h"
#include "cli/CliJson.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialPort.h"
#include "text/EscapeControls.h"
#include "text/Texts.h"

int ListCliDevices(const std::function<void(const std::string&)>& out, unsigned language,
                   const CliEnvironment& env) {
  auto T = [language](CliText e) { return TextIn(CliTexts[e], language); };
  // --json: an event for each port and each USB controller instead of the lines.
  const auto& events = env.events;
  auto item = [&](const char* kind, const std::string& name, const char* state) {
    return JsonLine().Text("event", kind).Text("name", name).Text("state", state);
  };
  if (!events) out(T(kCliListSerial));
  bool any = false;
  // No port is opened: opening one to test it can disturb a device that nobody named (a modem,
  // a console on ttyS0). What can be told without opening is marked: a terminal some session
  // uses, and a port whose lock file names a live program.
  std::vector<kw::SerialPortListing> ports;
  if (env.portCandidates) {
    for (std::string& name : env.portCandidates()) ports.push_back({std::move(name), {}});
  } else {
    ports = kw::ListSerialPorts();
  }
  for (const kw::SerialPortListing& port : ports) {
    const std::string& name = port.name;
    const CliPortMark mark = MarkListedPort(name);
    if (mark == CliPortMark::Absent) continue;
    if (events) {
      JsonLine event =
          item("port", name, mark == CliPortMark::InUse ? "in-use" : mark == CliPortMark::Locked ? "busy" : "free");
      if (!port.description.empty()) event.Text("description", port.description);
      events(event.Line());
      continue;
    }
    std::string line = "  " + kw::EscapeControls(name);
    if (!port.description.empty()) line += "  " + kw::EscapeControls(port.description);
    if (mark == CliPortMark::InUse) {
      line += "  " + T(kCliListInUse);
    } else if (mark == CliPortMark::Locked) {
      line += "  " + T(kCliListBusy);
    }
    out(line);
    any = true;
  }
  if (!any && !events) out(T(kCliListNone));

  if (!events) out(T(kCliListHid));
  // The controllers a run would take, by discovery's own test; one that cannot be taken now is
  // marked (held by another program, or no rights).
  std::unique_ptr<kw::HidBackend> own;
  kw::HidBackend* backend = env.hidBackend;
  if (!backend) {
    own = kw::MakePlatformHidBackend();
    backend = own.get();
  }
  const std::vector<kw::HidControllerListing> controllers =
      kw::ListHidControllers(*backend, {kw::proto::kHidVendorId, kw::proto::kHidManufacturer});
  for (const kw::HidControllerListing& c : controllers) {
    const bool free = c.state == kw::HidControllerState::Free;
    const bool busy = c.state == kw::HidControllerState::Busy;
    if (events) {
      events(item("usb", c.path, free ? "free" : busy ? "busy" : "no-access")
                 .Text("product", c.product)
                 .Text("serial", c.serialNumber)
                 .Line());
      continue;
    }
    std::string line = "  '" + kw::EscapeControls(c.product) + "' s/n:" + kw::EscapeControls(c.serialNumber) +
                       "  " + kw::EscapeControls(c.path);
    if (!free) line += "  " + T(busy ? kCliListBusy : kCliListNoAccess);
    out(line);
  }
  if (events) {
    events(CliResultEvent(kExitOk).Line());
  } else if (controllers.empty()) {
    out(T(kCliListNone));
  }
  return kExitOk;
}

std::vector<CliHidPresence> CliHidPresenceOf(kw::HidBackend& backend, kw::HidLook look) {
  std::vector<CliHidPresence> present;
  for (kw::HidControllerListing& c :
       kw::ListHidControllers(backend, {kw::proto::kHidVendorId, kw::proto::kHidManufacturer}, look)) {
    CliHidPresence p;
    p.path = std::move(c.path);
    p.product = std::move(c.product);
    p.serialNumber = std::move(c.serialNumber);
    p.accessible = c.state != kw::HidControllerState::NoAccess;
    p.held = c.state == kw::HidControllerState::Busy;
    present.push_back(std::move(p));
  }
  return present;
}
