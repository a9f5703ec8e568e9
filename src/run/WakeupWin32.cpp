/*
 * A manual-reset event: Signal sets it, and it stays signalled for every wait until Clear resets
 * it, so Signals before one Clear merge.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "run/Wakeup.h"

namespace kw {

Wakeup::Wakeup()
    : handle_(reinterpret_cast<WaitHandle>(::CreateEventW(nullptr, TRUE, FALSE, nullptr))) {}

Wakeup::~Wakeup() {
  if (handle_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void Wakeup::Signal() { ::SetEvent(reinterpret_cast<HANDLE>(handle_)); }

void Wakeup::Clear() { ::ResetEvent(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace kw
