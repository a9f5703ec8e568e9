// --list, and the look at the system's HID list that needs no open device.
#include "cli/CliList.h"

#include <memory>
#include <set>

#include "boot/Protocol.h"
#include "cli/CliJson.h"
#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"
#include "link/HidDevice.h"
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
  std::vector<CliListedPort> ports;
  if (env.portCandidates) {
    for (std::string& name : env.portCandidates()) ports.push_back({std::move(name), {}});
  } else {
    ports = SystemSerialPorts();
  }
  for (const CliListedPort& port : ports) {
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
  std::set<std::string> listed;
  std::unique_ptr<kw::HidBackend> own;
  kw::HidBackend* backend = env.hidBackend;
  if (!backend) {
    own = kw::MakePlatformHidBackend();
    backend = own.get();
  }
  for (const kw::HidListing& l : backend->Enumerate()) {
    const std::string& path = l.path;
    // Where the system's list tells the vendor and maker, another device is not opened at all.
    if (l.described && (l.vendorId != kw::proto::kHidVendorId || l.manufacturer != kw::proto::kHidManufacturer)) {
      continue;
    }
    std::unique_ptr<kw::HidDevice> device = backend->Open(path);
    if (!device) continue;
    uint16_t vendorId = 0;
    std::string manufacturer, serialNumber, product;
    if (!device->GetVendorId(vendorId) || vendorId != kw::proto::kHidVendorId) continue;
    if (!device->GetManufacturer(manufacturer) || manufacturer != kw::proto::kHidManufacturer) continue;
    if (!device->GetSerialNumber(serialNumber)) continue;
    device->GetProduct(product);
    listed.insert(path);
    if (events) {
      events(item("usb", path, "free").Text("product", product).Text("serial", serialNumber).Line());
      continue;
    }
    out("  '" + kw::EscapeControls(product) + "' s/n:" + kw::EscapeControls(serialNumber) + "  " +
        kw::EscapeControls(path));
  }
  // What the system lists but could not be opened: held by another program, or no rights.
  for (const CliHidPresence& p : env.hidPresence ? env.hidPresence() : SystemHidPresence()) {
    if (listed.count(p.path)) continue;
    listed.insert(p.path);
    if (events) {
      events(item("usb", p.path, p.accessible ? "busy" : "no-access")
                 .Text("product", p.product)
                 .Text("serial", p.serialNumber)
                 .Line());
      continue;
    }
    out("  '" + kw::EscapeControls(p.product) + "' s/n:" + kw::EscapeControls(p.serialNumber) + "  " +
        kw::EscapeControls(p.path) + "  " + T(p.accessible ? kCliListBusy : kCliListNoAccess));
  }
  if (events) {
    events(CliResultEvent(kExitOk).Line());
  } else if (listed.empty()) {
    out(T(kCliListNone));
  }
  return kExitOk;
}
