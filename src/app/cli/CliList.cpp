// --list, and the look at the system's HID list that needs no open device.
#include <QSet>
#include <hidapi.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "app/LinkState.h"
#include "app/cli/CliSession.h"
#include "app/cli/CliTexts.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"
#include "link/SerialPort.h"
#include "text/EscapeControlsQt.h"
#include "text/Texts.h"

namespace {

CliHidPresenceProbe& InstalledProbe() {
  static CliHidPresenceProbe probe;
  return probe;
}

// hidapi reads the strings from the system's device list; nothing is opened.
std::vector<CliHidPresence> HidapiPresence() {
  std::vector<CliHidPresence> found;
  QSet<QString> seen;
  hid_device_info* list = hid_enumerate(kHidVendorId, 0);
  for (const hid_device_info* info = list; info; info = info->next) {
    if (!info->path || !info->manufacturer_string) continue;
    if (QString::fromWCharArray(info->manufacturer_string) != QString::fromUtf16(kHidManufacturer))
      continue;
    CliHidPresence p;
    p.path = QString::fromLocal8Bit(info->path);
    if (seen.contains(p.path)) continue;
    seen.insert(p.path);
    if (info->product_string) p.product = QString::fromWCharArray(info->product_string);
    if (info->serial_number) p.serialNumber = QString::fromWCharArray(info->serial_number);
    p.accessible = ::access(info->path, R_OK | W_OK) == 0;
    found.push_back(p);
  }
  hid_free_enumeration(list);
  return found;
}

}  // namespace

std::vector<CliHidPresence> CliHidPresent() {
  return InstalledProbe() ? InstalledProbe()() : HidapiPresence();
}

int ListCliDevices(const std::function<void(const QString&)>& out) {
  out(Txt(CliTexts, kCliListSerial));
  bool any = false;
  // No port is opened: opening one to test it can disturb a device that nobody named (a modem,
  // a console on ttyS0). What can be told without opening is marked: a terminal some session
  // uses, and a port whose lock file names a live program.
  for (const std::string& name : kw::PortCandidates()) {
    const std::string path = kw::SerialDevicePath(name);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    QString line = QStringLiteral("  ") + kw::EscapeControls(QString::fromStdString(name));
    if (kw::TerminalInUse(st.st_rdev)) {
      line += QStringLiteral("  ") + Txt(CliTexts, kCliListInUse);
    } else if (kw::PortHeldByLockFile(name, kw::DefaultPortLockDirs())) {
      line += QStringLiteral("  ") + Txt(CliTexts, kCliListBusy);
    }
    out(line);
    any = true;
  }
  if (!any) out(Txt(CliTexts, kCliListNone));

  out(Txt(CliTexts, kCliListHid));
  QSet<QString> listed;
  kw::HidBackend& backend = kw::ActiveHidBackend();
  for (const std::string& path : backend.Enumerate()) {
    std::unique_ptr<kw::HidDevice> device = backend.Open(path);
    if (!device) continue;
    uint16_t vendorId = 0;
    QString manufacturer, serialNumber, product;
    if (!device->GetVendorId(vendorId) || vendorId != kHidVendorId) continue;
    if (!device->GetManufacturer(manufacturer) ||
        manufacturer != QString::fromUtf16(kHidManufacturer))
      continue;
    if (!device->GetSerialNumber(serialNumber)) continue;
    device->GetProduct(product);
    const QString p = QString::fromStdString(path);
    out(QStringLiteral("  '") + kw::EscapeControls(product) + QStringLiteral("' s/n:") +
        kw::EscapeControls(serialNumber) + QStringLiteral("  ") + kw::EscapeControls(p));
    listed.insert(p);
  }
  // What the system lists but could not be opened: held by another program, or no rights.
  for (const CliHidPresence& p : CliHidPresent()) {
    if (listed.contains(p.path)) continue;
    out(QStringLiteral("  '") + kw::EscapeControls(p.product) + QStringLiteral("' s/n:") +
        kw::EscapeControls(p.serialNumber) + QStringLiteral("  ") + kw::EscapeControls(p.path) +
        QStringLiteral("  ") +
        Txt(CliTexts, p.accessible ? kCliListBusy : kCliListNoAccess));
    listed.insert(p.path);
  }
  if (listed.isEmpty()) out(Txt(CliTexts, kCliListNone));
  return kExitOk;
}

void SetCliHidPresenceProbe(CliHidPresenceProbe probe) { InstalledProbe() = std::move(probe); }
