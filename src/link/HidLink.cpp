#include "link/HidLink.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/LinkState.h"
#include "boot/Protocol.h"
#include "link/HidDevice.h"
#include "link/HidThread.h"
#include "text/AppendLog.h"
#include "text/EscapeControlsQt.h"
#include "text/Texts.h"

namespace {

// The accepted device; HidHandle points at it while the link is open.
std::unique_ptr<kw::HidDevice> g_device;
// Set while CloseHidLink waits for the reader; discovery stays idle meanwhile.
bool g_closeInProgress = false;

// A device string as far as its first zero code unit.
QString UpToFirstZero(const QString& s) {
  const qsizetype end = s.indexOf(QChar(u'\0'));
  return end < 0 ? s : s.left(end);
}

// Examines one interface. Returns the opened device when it is ours, with the strings and report
// lengths stored in LinkState; null (and the device closed again) otherwise.
std::unique_ptr<kw::HidDevice> Examine(kw::HidBackend& backend, const std::string& path) {
  std::unique_ptr<kw::HidDevice> device = backend.Open(path);
  if (!device) return nullptr;

  uint16_t vendorId = 0;
  if (!device->GetVendorId(vendorId)) return nullptr;

  QString text;
  if (!device->GetManufacturer(text)) return nullptr;
  HidManufacturer = UpToFirstZero(text);
  text.clear();
  if (!device->GetSerialNumber(text)) return nullptr;
  HidSerialNumber = UpToFirstZero(text);
  text.clear();
  if (!device->GetProduct(text)) return nullptr;
  HidProduct = UpToFirstZero(text);

  // Report lengths: the opening report and the status byte need a report ID and one byte each
  // way, so a device that cannot say how long its reports are, or whose reports are shorter, is
  // passed over.
  uint16_t inputLength = 0, outputLength = 0;
  if (!device->GetReportLengths(inputLength, outputLength)) return nullptr;
  if (inputLength < 2 || outputLength < 2) return nullptr;
  HidInReportLength.store(inputLength, std::memory_order_relaxed);
  HidOutReportLength.store(outputLength, std::memory_order_relaxed);

  if (vendorId != kHidVendorId) return nullptr;
  if (HidManufacturer != QString::fromUtf16(kHidManufacturer)) return nullptr;
  return device;
}

void Accept(std::unique_ptr<kw::HidDevice> device, const std::function<void()>& beforeOpen) {
  const uint16_t outLength = HidOutReportLength.load(std::memory_order_relaxed);
  std::vector<uint8_t> openingReport(outLength, 0);
  openingReport[0] = kw::proto::kOutputReportId;
  openingReport[1] = kw::proto::kOpeningPayload;

  ComOpen = false;
  if (beforeOpen) beforeOpen();

  g_device = std::move(device);
  HidHandle.store(g_device.get(), std::memory_order_release);
  HidOpen.store(true, std::memory_order_release);

  AppendLog(Txt(HidOpenedText, 0));
  AppendLog(QStringLiteral(" '") + kw::EscapeControls(HidProduct) + QStringLiteral("' s/n:") + kw::EscapeControls(HidSerialNumber));

  HidReaderDone.store(false, std::memory_order_release);
  HidThread::Launch();

  g_device->Write(openingReport.data(), openingReport.size());  // result not examined
  HidReadRequest.store(true, std::memory_order_release);
}

}  // namespace

bool HidDiscoveryTick(const std::function<void()>& beforeOpen) {
  if (ComOpen || HidOpen.load() || g_closeInProgress) return false;

  kw::HidBackend& backend = kw::ActiveHidBackend();
  const std::vector<std::string> paths = backend.Enumerate();
  const size_t count = std::min(paths.size(), static_cast<size_t>(kHidMaxInterfaces));
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<kw::HidDevice> device = Examine(backend, paths[i]);
    if (device) {
      Accept(std::move(device), beforeOpen);
      return true;
    }
  }
  return false;
}

void CloseHidLink(HidCloseVariant variant) {
  if (!HidOpen.load() || g_closeInProgress) return;
  g_closeInProgress = true;
  // The device open now is the one closed, whatever happens while the wait dispatches events.
  std::unique_ptr<kw::HidDevice> device = std::move(g_device);

  HidReadRequest.store(false, std::memory_order_release);
  HidOpen.store(false, std::memory_order_release);

  // Reads end within kHidReadTimeoutMs, so the reader leaves its loop soon after.
  while (!HidReaderDone.load(std::memory_order_acquire)) {
    if (variant == HidCloseVariant::DispatchMessages && QCoreApplication::instance())
      QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  if (device) {
    device->CancelIo();
    device.reset();
  }
  HidHandle.store(nullptr, std::memory_order_release);
  g_closeInProgress = false;
}

bool HidCloseInProgress() { return g_closeInProgress; }

bool HidSendReport(const uint8_t* payload, size_t n) {
  kw::HidDevice* device = HidHandle.load(std::memory_order_acquire);
  const uint16_t outLength = HidOutReportLength.load(std::memory_order_relaxed);
  if (!HidOpen.load() || !device || !payload || n < 1 || n + 1 > outLength) return false;
  std::vector<uint8_t> report(outLength, 0);
  report[0] = kw::proto::kOutputReportId;
  std::memcpy(report.data() + 1, payload, n);
  return device->Write(report.data(), report.size());
}

bool HidWriteReport(const uint8_t* report, size_t length) {
  kw::HidDevice* device = HidHandle.load(std::memory_order_acquire);
  if (!HidOpen.load() || !device || !report) return false;
  if (length != HidOutReportLength.load(std::memory_order_relaxed)) return false;
  return device->Write(report, length);
}

bool WaitForHidReaders(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A finished reader has posted its own deletion to this thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (HidThread::LiveCount() == 0) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
