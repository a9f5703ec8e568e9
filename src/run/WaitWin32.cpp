#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "run/Wait.h"

namespace kw {

namespace {

// One WaitForMultipleObjects over at most MAXIMUM_WAIT_OBJECTS handles: the index of the
// handle that ended it, `count` on a time-out, -1 when the wait failed.
long WaitOnce(const HANDLE* handles, DWORD count, DWORD ms) {
  const DWORD rc = ::WaitForMultipleObjects(count, handles, FALSE, ms);
  if (rc < WAIT_OBJECT_0 + count) return static_cast<long>(rc - WAIT_OBJECT_0);
  if (rc >= WAIT_ABANDONED_0 && rc < WAIT_ABANDONED_0 + count) return static_cast<long>(rc - WAIT_ABANDONED_0);
  if (rc == WAIT_TIMEOUT) return static_cast<long>(count);
  return -1;
}

// Each handle in `ready` (its index found by a wait, whose signal the wait may have taken) and
// every other that is signalled now.
void Collect(const std::vector<HANDLE>& handles, const std::vector<bool>& found, WaitResult& result) {
  for (size_t i = 0; i < handles.size(); ++i) {
    if (found[i] || ::WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) {
      result.ready.push_back(reinterpret_cast<WaitHandle>(handles[i]));
    }
  }
}

// How many of the caller's handles one wait takes, beside the event that ends it.
constexpr DWORD kGroup = MAXIMUM_WAIT_OBJECTS - 1;

}  // namespace

WaitResult WaitForHandles(const std::vector<WaitHandle>& readable, const std::vector<WaitHandle>& writable,
                          int timeoutMs) {
  std::vector<HANDLE> handles;
  handles.reserve(readable.size() + writable.size());
  for (const auto* list : {&readable, &writable}) {
    for (const WaitHandle h : *list) {
      const HANDLE handle = reinterpret_cast<HANDLE>(h);
      if (std::find(handles.begin(), handles.end(), handle) == handles.end()) handles.push_back(handle);
    }
  }
  const DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  WaitResult result;
  if (handles.empty()) {
    ::Sleep(ms);
    return result;
  }
  std::vector<bool> found(handles.size(), false);
  if (handles.size() <= MAXIMUM_WAIT_OBJECTS) {
    const DWORD count = static_cast<DWORD>(handles.size());
    const long i = WaitOnce(handles.data(), count, ms);
    if (i < 0) {
      result.failed = true;
      return result;
    }
    if (i < static_cast<long>(count)) {
      found[static_cast<size_t>(i)] = true;
      Collect(handles, found, result);
    }
    return result;
  }

  // More than one call can wait on: this thread waits on the first 63 and on `woke`; a helper
  // thread on each further 63 and on `done`. A helper whose handle is signalled notes it and
  // sets `woke`; when this thread's wait ends it sets `done`, which ends every helper's.
  const HANDLE woke = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!woke || !done) {
    if (woke) ::CloseHandle(woke);
    if (done) ::CloseHandle(done);
    result.failed = true;
    return result;
  }
  struct Helper {
    size_t from = 0;
    std::vector<HANDLE> objects;
    long index = 0;
    std::thread thread;
  };
  std::vector<Helper> helpers((handles.size() - 1) / kGroup);
  for (size_t g = 0; g < helpers.size(); ++g) {
    Helper& h = helpers[g];
    h.from = (g + 1) * kGroup;
    const size_t to = std::min(handles.size(), h.from + kGroup);
    h.objects.assign(handles.begin() + static_cast<std::ptrdiff_t>(h.from),
                     handles.begin() + static_cast<std::ptrdiff_t>(to));
    h.objects.push_back(done);
    h.thread = std::thread([&h, woke] {
      h.index = WaitOnce(h.objects.data(), static_cast<DWORD>(h.objects.size()), INFINITE);
      if (h.index != static_cast<long>(h.objects.size()) - 1) ::SetEvent(woke);
    });
  }
  std::vector<HANDLE> first(handles.begin(), handles.begin() + kGroup);
  first.push_back(woke);
  const long i = WaitOnce(first.data(), static_cast<DWORD>(first.size()), ms);
  ::SetEvent(done);
  for (Helper& h : helpers) h.thread.join();
  ::CloseHandle(woke);
  ::CloseHandle(done);
  if (i < 0) result.failed = true;
  if (i >= 0 && i < static_cast<long>(kGroup)) found[static_cast<size_t>(i)] = true;
  for (const Helper& h : helpers) {
    if (h.index < 0) result.failed = true;
    if (h.index >= 0 && h.index < static_cast<long>(h.objects.size()) - 1) {
      found[h.from + static_cast<size_t>(h.index)] = true;
    }
  }
  if (!result.failed) Collect(handles, found, result);
  return result;
}

size_t RaiseOpenHandleLimit() { return SIZE_MAX; }

size_t OpenHandleCount() { return 0; }

}  // namespace kw
