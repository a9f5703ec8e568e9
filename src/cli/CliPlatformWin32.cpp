// The command line on Windows. A COM port has no handle to wait on for readiness, so while one is
// open the loop looks at it every 2 ms; otherwise it sleeps on two events: the HID link's wake-up
// and the console's Ctrl+C.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <fcntl.h>
#include <io.h>

#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "link/SerialPort.h"

namespace {

// How often an open port is looked at: 2 ms is under two bytes' time at 9600 baud.
constexpr int kPortSliceMs = 2;

}  // namespace

CliWaiter::CliWaiter(const CliInterrupt* interrupt)
    : interrupt_(interrupt), wakeEvent_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CliWaiter::~CliWaiter() {
  if (wakeEvent_) ::CloseHandle(wakeEvent_);
}

void CliWaiter::Wake() { ::SetEvent(wakeEvent_); }

CliWaiter::Ready CliWaiter::Wait(bool portOpen, int, bool wantIn, bool wantOut, int, int timeoutMs) {
  HANDLE handles[2];
  DWORD count = 0;
  if (wakeEvent_) handles[count++] = wakeEvent_;
  if (interrupt_ && interrupt_->event) handles[count++] = interrupt_->event;
  const DWORD ms = static_cast<DWORD>(std::max(portOpen ? std::min(timeoutMs, kPortSliceMs) : timeoutMs, 0));
  Ready ready;
  if (count == 0) {
    ::Sleep(ms);
  } else if (::WaitForMultipleObjects(count, handles, FALSE, ms) == WAIT_FAILED) {
    ready.failed = true;
  }
  ready.portIn = portOpen && wantIn;
  ready.portOut = portOpen && wantOut;
  return ready;
}

bool CliPortLooksUsable(const std::string& name, CliText& refusal) {
  // Nothing can be told of a COM port without opening it; the open says why it failed.
  if (kw::SerialDevicePath(name).empty()) {
    refusal = kCliPortMissing;
    return false;
  }
  return true;
}

// The list comes from opening each port: what is listed was free a moment ago.
CliPortMark MarkListedPort(const std::string&) { return CliPortMark::Free; }

// A device that another program holds cannot be told from one that is absent without opening it:
// Windows lists no such devices.
std::vector<CliHidPresence> SystemHidPresence() { return {}; }

namespace {

CliInterrupt* g_interrupt = nullptr;

// Ctrl+C and Ctrl+Break end the run as SIGINT does on Linux (exit code 130); closing the console
// window, logging off or shutting down as a hang-up does (129). The run ends at once and puts the
// port back; a second Ctrl+C ends the process at once. Windows ends the process when the handler
// of a close returns, so that handler gives the run a moment to put the port back.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  const bool close = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (g_interrupt->signal.load() != 0 && !close) return FALSE;
  RaiseCliInterrupt(*g_interrupt, close ? kCliSigHup : kCliSigInt);
  if (close) ::Sleep(4000);
  return TRUE;
}

}  // namespace

void InstallCliInterrupt(CliInterrupt& interrupt) {
  g_interrupt = &interrupt;
  interrupt.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // The log is UTF-8, written as it is (no CR added before each LF).
  ::SetConsoleOutputCP(CP_UTF8);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

void RaiseCliInterrupt(CliInterrupt& interrupt, int signal) {
  int none = 0;
  interrupt.signal.compare_exchange_strong(none, signal);
  if (interrupt.event) ::SetEvent(static_cast<HANDLE>(interrupt.event));
}
