/*
 * Signal adds one to an eventfd's counter, which makes it readable; Clear reads the counter back
 * to zero, so several Signals before one Clear wake the loop only once.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "run/Wakeup.h"

namespace kw {

Wakeup::Wakeup() : handle_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wakeup::~Wakeup() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void Wakeup::Signal() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(handle_), &one, sizeof one);
}

void Wakeup::Clear() {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = ::read(static_cast<int>(handle_), &count, sizeof count);
}

}  // namespace kw
