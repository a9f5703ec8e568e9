// The controllers present, as a run sees them.
#pragma once

#include <string>
#include <vector>

#include "link/HidLink.h"

// A controller on USB that discovery would accept (vendor 1155, manufacturer "KORLIN", its strings
// and report lengths readable), and whether it can be taken now.
struct CliHidPresence {
  std::string path;
  std::string product;
  std::string serialNumber;
  bool accessible = true;
  bool held = false;  // another handle holds it: it refuses to be opened for reports
};

// The controllers present as a run looks at them while it waits, in the system's order (see
// CliPlatformPosix.cpp and CliPlatformWin32.cpp for how each system is looked at).
std::vector<CliHidPresence> SystemHidPresence();
// The controllers that discovery would accept among the back end's interfaces.
std::vector<CliHidPresence> CliHidPresenceOf(kw::HidBackend& backend, kw::HidLook look);
