// The bootloader as a real USB HID device, for a Linux machine with the USB gadget framework
// (configfs, libcomposite, usb_f_hid and a device controller such as dummy_hcd).
//
// UsbHidGadget builds the device in configfs: vendor and product ID, the three strings, one
// configuration with one HID function whose reports carry report IDs (output report 1 and input
// report 2, 64 data bytes each, so 65 bytes with the ID), and binds it to a device controller.
// Asked for a CDC-ACM function instead, it is a USB serial adapter in the same way.
// The host side of the same machine (or of the machine at the other end of the cable) then sees
// a USB HID device with a hidraw node; the device side is the function's /dev/hidgN.
//
// GadgetSimulator plays a BootloaderCore on that node: every output report read from it is one
// ReceiveReport (the bytes after the report ID), every status byte goes back as one input report
// [2, status, zeros]. Unplug() unbinds the device from its controller, which is what pulling the
// cable does; the hang-up fault of the core does the same.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BootloaderCore.h"
#include "PtySimulator.h"

namespace kwsim {

// Report ID byte plus 64 data bytes, in either direction.
inline constexpr size_t kGadgetReportLength = 65;
inline constexpr const char* kGadgetConfigfsRoot = "/sys/kernel/config/usb_gadget";

// Vendor page 0xFF00; report 1: 64 output bytes, report 2: 64 input bytes.
const std::vector<uint8_t>& GadgetReportDescriptor();

// What the gadget is: the bootloader's HID interface, or a USB serial adapter (CDC-ACM, whose
// device side is the terminal /dev/ttyGSn and whose host side is /dev/ttyACMn).
enum class GadgetFunction { Hid, Acm };

struct GadgetIdentity {
  GadgetFunction function = GadgetFunction::Hid;
  std::string name = "kilnwise";  // the gadget's directory under the configfs root
  uint16_t vendorId = 0x0483;
  uint16_t productId = 0x5750;
  std::string manufacturer = "KORLIN";
  std::string product = "Kiln controller bootloader";
  std::string serialNumber = "KW0001";
  std::string udc;  // device controller to bind to; empty: the first one no gadget uses
};

class UsbHidGadget {
 public:
  explicit UsbHidGadget(GadgetIdentity identity, std::string configfsRoot = kGadgetConfigfsRoot);
  ~UsbHidGadget();
  UsbHidGadget(const UsbHidGadget&) = delete;
  UsbHidGadget& operator=(const UsbHidGadget&) = delete;

  // Builds the configfs tree and binds it (plugs the device in). A tree of the same name left by
  // an earlier run is removed first. On failure everything made is removed again.
  bool Create(std::string* error = nullptr);
  // Binds to the controller again after Unplug.
  bool Plug(std::string* error = nullptr);
  // Unbinds from the controller: the host sees the device disconnected.
  bool Unplug();
  // Unbinds and removes the tree. The device node must be closed by then. Safe to call twice.
  void Remove();

  bool Created() const { return created_; }
  bool Plugged() const { return plugged_; }
  const GadgetIdentity& identity() const { return identity_; }
  const std::string& Udc() const { return udc_; }
  // The function's device node, e.g. /dev/hidg0 or /dev/ttyGS0 (known once created).
  const std::string& DevicePath() const { return devicePath_; }

  // Device controllers present, by name, in order.
  static std::vector<std::string> Controllers();
  // True when the gadget framework can be used here (configfs mounted with usb_gadget).
  static bool Available(const std::string& configfsRoot = kGadgetConfigfsRoot);

 private:
  std::string Dir(const std::string& sub = {}) const;
  std::string FunctionName() const;
  std::string FunctionDir() const;
  std::string PickController() const;
  bool Bind(std::string* error);
  void RemoveTree();

  GadgetIdentity identity_;
  std::string root_;
  std::string udc_;
  std::string devicePath_;
  bool created_ = false;
  bool plugged_ = false;
};

struct GadgetOptions {
  Config config;
  GadgetIdentity identity;
  std::string configfsRoot = kGadgetConfigfsRoot;
  // Takes every report and answers nothing.
  bool silent = false;
  // Keeps every output report as read from the node (OutputReports()).
  bool keepReports = true;
  // False: never reads the node, like a controller that has stopped taking reports. The
  // function's few queued requests take the first reports; the host's later writes wait.
  bool takeReports = true;
  // The hang-up fault of the core stops the device taking reports (as takeReports false)
  // instead of pulling the cable.
  bool hangUpStalls = false;
  // Called on the simulator's thread, outside its lock. FromHost carries the report's payload
  // without its trailing zero padding (at least one byte).
  std::function<void(const PtyTraffic&)> observer;
};

class GadgetSimulator {
 public:
  explicit GadgetSimulator(GadgetOptions options);
  ~GadgetSimulator();
  GadgetSimulator(const GadgetSimulator&) = delete;
  GadgetSimulator& operator=(const GadgetSimulator&) = delete;

  // Creates and plugs in the gadget, opens its node and starts the thread.
  bool Start(std::string* error = nullptr);
  // Joins the thread, closes the node and removes the gadget. Safe to call twice.
  void Stop();
  // Pulls the cable; the thread goes on with the node open.
  bool Unplug();
  // Sends status bytes unasked, one input report each (after what is queued already).
  void SendStatus(const std::vector<uint8_t>& statuses);

  std::string DevicePath() const { return gadget_.DevicePath(); }
  const UsbHidGadget& gadget() const { return gadget_; }

  // Thread-safe views.
  std::vector<std::vector<uint8_t>> OutputReports() const;  // report ID byte included
  size_t OutputReportCount() const;
  size_t InputReportsSent() const;
  std::vector<uint8_t> Received() const;
  std::vector<uint8_t> Image() const;
  std::vector<uint8_t> LastImageReport() const;  // BootloaderCore::LastImageReport
  BootloaderCore::State State() const;
  int Resets() const;
  int Announcements() const;
  bool HungUp() const { return hungUp_.load(); }

  // Waits until pred(core) holds (checked after every change) or the timeout passes.
  bool WaitFor(const std::function<bool(const BootloaderCore&)>& pred,
               std::chrono::milliseconds timeout) const;
  // Waits until at least n output reports have been read.
  bool WaitForOutputReports(size_t n, std::chrono::milliseconds timeout) const;

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  void Process(const uint8_t* report, size_t n);
  void Queue(const std::vector<uint8_t>& statuses);
  void Notify(PtyTraffic::Kind kind, std::vector<uint8_t> bytes, BootloaderCore::State state);

  GadgetOptions options_;
  UsbHidGadget gadget_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  BootloaderCore core_;                          // guarded by mutex_
  std::vector<std::vector<uint8_t>> reports_;    // guarded by mutex_
  std::vector<uint8_t> unasked_;                 // guarded by mutex_
  size_t reportCount_ = 0;                       // guarded by mutex_
  size_t inputSent_ = 0;                         // guarded by mutex_
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> hungUp_{false};
  std::atomic<bool> taking_{true};
  std::mutex plugMutex_;  // Unplug from the thread (hang-up fault) and from outside

  // Used by the thread only.
  std::vector<std::vector<uint8_t>> pending_;    // input reports not yet written
  bool rebooting_ = false;
  Clock::time_point rebootEnd_;
  std::vector<uint8_t> heldOutput_;
};

}  // namespace kwsim
