// What the system lists of the controllers, found without opening anything.
#pragma once

#include <string>
#include <vector>

// A matching HID device (vendor 1155, manufacturer "KORLIN") as the system lists it, and whether
// this user may open it.
struct CliHidPresence {
  std::string path;
  std::string product;
  std::string serialNumber;
  bool accessible = true;
  bool held = false;  // another program holds it (Windows: it refuses a read/write open)
};

// The matching HID devices as the system's device list shows them (hidapi on Linux, SetupAPI and
// hid.dll on Windows).
std::vector<CliHidPresence> SystemHidPresence();
