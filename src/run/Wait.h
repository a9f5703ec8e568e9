// The one place the process waits on handles: poll() on POSIX systems, WaitForMultipleObjects on
// Windows (over any number of handles). The loop (run/Loop.h) waits through it, and so does any
// thread that waits on a loop's behalf.
#pragma once

#include <cstddef>
#include <vector>

#include "link/WaitHandle.h"

namespace kw {

struct WaitResult {
  std::vector<WaitHandle> ready;  // every handle found ready, each once, in no particular order
  bool failed = false;            // the wait itself failed (a handle that is not open)
};

// Waits until one of the handles is ready (readable ones for reading, writable ones for writing;
// on Windows both are objects that become signalled) or timeoutMs have passed (negative: no
// limit), and returns every handle ready then. A handle may stand in both lists.
WaitResult WaitForHandles(const std::vector<WaitHandle>& readable, const std::vector<WaitHandle>& writable,
                          int timeoutMs);

// Lets the process keep as many handles open as the system allows it: on POSIX systems the soft
// limit of open files is raised to the hard one. Returns the limit now; SIZE_MAX where there is
// none (Windows, or no limit set).
size_t RaiseOpenHandleLimit();
// How many handles the process holds now, as that limit counts them (0 where there is none).
size_t OpenHandleCount();

}  // namespace kw
