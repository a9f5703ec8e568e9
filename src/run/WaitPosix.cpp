/*
 * Waits on descriptors with a single poll(), and reports and raises the process's open-file
 * allowance; the three functions share no state.
 */
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "run/Wait.h"

namespace kw {

WaitResult WaitForHandles(const std::vector<WaitHandle>& readable, const std::vector<WaitHandle>& writable,
                          int timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(readable.size() + writable.size());
  for (const WaitHandle h : readable) fds.push_back({static_cast<int>(h), POLLIN, 0});
  for (const WaitHandle h : writable) fds.push_back({static_cast<int>(h), POLLOUT, 0});
  WaitResult result;
  // A negative timeout becomes -1, poll's wait with no limit; 0 checks once and returns.
  const int rc = ::poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 0) {
    // A signal ended the wait early: nothing is ready, the caller looks again.
    result.failed = errno != EINTR;
    return result;
  }
  for (const pollfd& p : fds) {
    // A descriptor that is not open fails the whole result, though handles ready beside it are
    // still listed.
    if (p.revents & POLLNVAL) result.failed = true;
    // Hang-up and error count as ready, so the caller's own read or write meets them; the search
    // keeps a handle in both lists from appearing twice.
    if ((p.revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) &&
        std::find(result.ready.begin(), result.ready.end(), p.fd) == result.ready.end()) {
      result.ready.push_back(p.fd);
    }
  }
  return result;
}

// The descriptors open now: those listed in /dev/fd, less the listing's own.
size_t OpenHandleCount() {
  DIR* dir = ::opendir("/dev/fd");
  if (!dir) dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  size_t count = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  // E.g. four entries listed besides '.' and '..' give three open before the call.
  return count > 0 ? count - 1 : 0;
}

size_t RaiseOpenHandleLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SIZE_MAX;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace kw
