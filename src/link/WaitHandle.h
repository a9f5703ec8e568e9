// Something a front end's loop can wait on: a file descriptor on POSIX systems, an event or
// other waitable HANDLE (as an integer) on Windows.
#pragma once

#include <cstdint>

namespace kw {

using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

}  // namespace kw
