// --list, and the look at the system's HID list that needs no open device.
#include "cli/CliList.h"

#include <hidapi.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "boot/Protocol.h"
#include "cli/CliSession.h"
#include "cli/CliTexts.h"
#include "link/HidDevice.h"
#include "link/SerialPort.h"
#include "text/EscapeControls.h"
#include "text/Texts.h"

namespace {

// A wide string from hidapi; what is not ASCII is kept as a visible escape.
std::string Narrow(const wchar_t* w) {
  std::string out;
  for (; w && *w; ++w) {
    if (*w < 0x80) {
      out += static_cast<char>(*w);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(*w));
      out += buf;
    }
  }
  return out;
}

}  // namespace

std::vector<CliHidPresence> HidapiPresence() {
  std::vector<CliHidPresence> found;
  std::set<std::string> seen;
  hid_device_info* list = hid_enumerate(kw::proto::kHidVendorId, 0);
  for (const hid_device_info* info = list; info; info = info->next) {
    if (!info->path || !info->manufacturer_string) continue;
    if (Narrow(info->manufacturer_string) != kw::proto::kHidManufacturer) continue;
    CliHidPresence p;
    p.path = info->path;
    if (!seen.insert(p.path).second) continue;
    p.product = Narrow(info->product_string);
    p.serialNumber = Narrow(info->serial_number);
    p.accessible = ::access(info->path, R_OK | W_OK) == 0;
    found.push_back(p);
  }
  hid_free_enumeration(list);
  return found;
}

int ListCliDevices(const std::function<void(const std::string&)>& out, unsigned language,
                   const CliEnvironment& env) {
  auto T = [language](CliText e) { return TextIn(CliTexts[e], language); };
  out(T(kCliListSerial));
  bool any = false;
  // No port is opened: opening one to test it can disturb a device that nobody named (a modem,
  // a console on ttyS0). What can be told without opening is marked: a terminal some session
  // uses, and a port whose lock file names a live program.
  for (const std::string& name :
       env.portCandidates ? env.portCandidates() : kw::SerialPortCandidates()) {
    const std::string path = kw::SerialDevicePath(name);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    std::string line = "  " + kw::EscapeControls(name);
    if (kw::TerminalInUse(st.st_rdev)) {
      line += "  " + T(kCliListInUse);
    } else if (kw::PortHeldByLockFile(name, kw::DefaultPortLockDirs())) {
      line += "  " + T(kCliListBusy);
    }
    out(line);
    any = true;
  }
  if (!any) out(T(kCliListNone));

  out(T(kCliListHid));
  std::set<std::string> listed;
  std::unique_ptr<kw::HidBackend> own;
  kw::HidBackend* backend = env.hidBackend;
  if (!backend) {
    own = kw::MakeHidapiBackend();
    backend = own.get();
  }
  for (const std::string& path : backend->Enumerate()) {
    std::unique_ptr<kw::HidDevice> device = backend->Open(path);
    if (!device) continue;
    uint16_t vendorId = 0;
    std::string manufacturer, serialNumber, product;
    if (!device->GetVendorId(vendorId) || vendorId != kw::proto::kHidVendorId) continue;
    if (!device->GetManufacturer(manufacturer) || manufacturer != kw::proto::kHidManufacturer) continue;
    if (!device->GetSerialNumber(serialNumber)) continue;
    device->GetProduct(product);
    out("  '" + kw::EscapeControls(product) + "' s/n:" + kw::EscapeControls(serialNumber) + "  " +
        kw::EscapeControls(path));
    listed.insert(path);
  }
  // What the system lists but could not be opened: held by another program, or no rights.
  for (const CliHidPresence& p : env.hidPresence ? env.hidPresence() : HidapiPresence()) {
    if (listed.count(p.path)) continue;
    out("  '" + kw::EscapeControls(p.product) + "' s/n:" + kw::EscapeControls(p.serialNumber) + "  " +
        kw::EscapeControls(p.path) + "  " + T(p.accessible ? kCliListBusy : kCliListNoAccess));
    listed.insert(p.path);
  }
  if (listed.empty()) out(T(kCliListNone));
  return kExitOk;
}
