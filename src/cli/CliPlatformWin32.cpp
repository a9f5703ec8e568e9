// The command line on Windows: one WaitForMultipleObjects over the runner's handles (the COM
// port's events, the HID link's wake-up) and the console's Ctrl+C.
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
#include <vector>

#include "cli/CliPlatform.h"
#include "cli/CliSession.h"
#include "link/SerialPort.h"

CliWaiter::Ready CliWaiter::Wait(const kw::Waits& waits, int timeoutMs) {
  std::vector<HANDLE> handles;
  for (const auto* list : {&waits.readable, &waits.writable}) {
    for (const kw::WaitHandle h : *list) {
      const HANDLE handle = reinterpret_cast<HANDLE>(h);
      if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
    }
  }
  if (interrupt_ && interrupt_->event) handles.push_back(static_cast<HANDLE>(interrupt_->event));
  Ready ready;
  const DWORD ms = static_cast<DWORD>(std::max(timeoutMs, 0));
  if (handles.empty()) {
    ::Sleep(ms);
    return ready;
  }
  const DWORD count = static_cast<DWORD>(std::min<size_t>(handles.size(), MAXIMUM_WAIT_OBJECTS));
  const DWORD rc = ::WaitForMultipleObjects(count, handles.data(), FALSE, ms);
  if (rc == WAIT_FAILED) {
    ready.failed = true;
  } else if (rc < WAIT_OBJECT_0 + count) {
    // Every handle that is signalled now, not only the first.
    for (DWORD i = rc - WAIT_OBJECT_0; i < count; ++i) {
      if (::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
        ready.handles.push_back(reinterpret_cast<kw::WaitHandle>(handles[i]));
      }
    }
  }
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
