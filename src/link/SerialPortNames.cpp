// Port names and the port list, the same on every platform.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "link/SerialPort.h"

namespace kw {
namespace {

// Splits a name into the part before its trailing digits and the digits without leading zeros.
void SplitName(const std::string& name, std::string_view& prefix, std::string_view& digits) {
  const std::string_view all(name);
  std::size_t end = all.size();
  while (end > 0 && all[end - 1] >= '0' && all[end - 1] <= '9') --end;
  prefix = all.substr(0, end);
  digits = all.substr(end);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
}

}  // namespace

bool PortNameLess(const std::string& a, const std::string& b) {
  std::string_view prefixA, digitsA, prefixB, digitsB;
  SplitName(a, prefixA, digitsA);
  SplitName(b, prefixB, digitsB);
  if (prefixA != prefixB) return prefixA < prefixB;
  // No number sorts before any number; numbers compare by value without converting them.
  if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size();
  if (digitsA != digitsB) return digitsA < digitsB;
  return a < b;  // same value written differently ("ttyS01", "ttyS1")
}

std::vector<std::string> SerialPortCandidates() {
  std::vector<std::string> names;
  for (SerialPortListing& port : ListSerialPorts()) names.push_back(std::move(port.name));
  return names;
}

std::vector<std::string> OpenablePorts(const PortCandidateSource& candidates, const SerialPortProber& prober,
                                       const std::function<void()>& pause) {
  std::vector<std::string> names = candidates ? candidates() : PortProbeNames();
  std::sort(names.begin(), names.end(), PortNameLess);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string> openable;
  for (const std::string& name : names) {
    // A port held by anyone (this program included) is refused and therefore not listed.
    std::unique_ptr<PortProbe> probe = prober ? prober(name) : ProbeSerialPort(name);
    if (!probe) continue;
    openable.push_back(name);
    if (pause) {
      pause();
    } else {
      std::this_thread::sleep_for(kPortProbePause);
    }
  }
  return openable;
}

}  // namespace kw
