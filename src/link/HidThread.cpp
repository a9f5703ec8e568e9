#include "link/HidThread.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/LinkState.h"
#include "link/HidDevice.h"
#include "link/HidLink.h"

namespace {
std::atomic<int> g_liveReaders{0};
}

HidThread::HidThread() { g_liveReaders.fetch_add(1); }

// The deletion is posted from the end of run(), so the thread may still be finishing: wait for it.
HidThread::~HidThread() {
  wait();
  g_liveReaders.fetch_sub(1);
}

int HidThread::LiveCount() { return g_liveReaders.load(); }

void HidThread::Launch() {
  auto* thread = new HidThread;
  thread->start();
}

void HidThread::run() {
  while (HidOpen.load(std::memory_order_acquire)) {
    if (HidReadRequest.load(std::memory_order_acquire)) ReadHidReport();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread deletes itself with the GUI thread's next deferred deletion. The deletion is
  // posted before HidReaderDone is raised, so whoever has seen HidReaderDone sees the posting
  // too (no hidden synchronisation inside the framework to rely on).
  deleteLater();
  HidReaderDone.store(true, std::memory_order_release);
}

void HidThread::ReadHidReport() {
  const uint16_t length = HidInReportLength.load(std::memory_order_relaxed);
  kw::HidDevice* device = HidHandle.load(std::memory_order_acquire);
  if (length < 2 || !device) return;  // acceptance rules both out; nothing to read into
  std::vector<uint8_t> report(length, 0);
  report[0] = 2;
  if (device->Read(report.data(), report.size(), kHidReadTimeoutMs) <= 0) return;
  // Byte and cleared request first, then the announcement: a request the consumer makes while it
  // handles this byte is never undone here.
  HidByte.store(report[1], std::memory_order_relaxed);
  HidReadRequest.store(false, std::memory_order_relaxed);
  HidByteReady.store(true, std::memory_order_release);
}
