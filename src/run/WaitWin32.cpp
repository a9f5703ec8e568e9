#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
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
// every other that is signalled now. One wait without a time-out a group finds the first
// signalled handle from where the last one stopped, so a look costs a call for each handle found
// and one for each group, not one for every handle.
void Collect(const std::vector<HANDLE>& handles, const std::vector<bool>& found, WaitResult& result) {
  for (size_t i = 0; i < handles.size(); ++i) {
    if (found[i]) result.ready.push_back(reinterpret_cast<WaitHandle>(handles[i]));
  }
  for (size_t from = 0; from < handles.size();) {
    const DWORD count = static_cast<DWORD>(std::min<size_t>(handles.size() - from, MAXIMUM_WAIT_OBJECTS));
    const long i = WaitOnce(handles.data() + from, count, 0);
    if (i < 0 || i >= static_cast<long>(count)) {
      from += count;
      continue;
    }
    const size_t at = from + static_cast<size_t>(i);
    if (!found[at]) result.ready.push_back(reinterpret_cast<WaitHandle>(handles[at]));
    from = at + 1;
  }
}

// How many of the caller's handles one wait takes, beside the event that ends it.
constexpr DWORD kGroup = MAXIMUM_WAIT_OBJECTS - 1;

}  // namespace

// The threads that wait on the handles beyond the first group, kept from one wait to the next.
// Each helper waits for `go`, then on its group and on `done`; when one of its handles is
// signalled it notes it and sets `woke`, which ends the calling thread's wait; when that wait
// ends, `done` ends every helper's, and each says so through `finished`.
struct HandleWaiter::Helpers {
  struct Helper {
    std::vector<HANDLE> objects;  // its group, then `done`
    long index = 0;
    HANDLE go = nullptr;
    HANDLE finished = nullptr;
    std::thread thread;
  };
  HANDLE woke = nullptr;
  HANDLE done = nullptr;
  std::atomic<bool> quit{false};
  std::vector<std::unique_ptr<Helper>> helpers;

  Helpers()
      : woke(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), done(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Helpers() {
    quit = true;
    for (auto& h : helpers) {
      ::SetEvent(h->go);
      if (h->thread.joinable()) h->thread.join();
      ::CloseHandle(h->go);
      ::CloseHandle(h->finished);
    }
    for (HANDLE e : {woke, done}) {
      if (e) ::CloseHandle(e);
    }
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // At least n helpers; false when one could not be made.
  bool Have(size_t n) {
    if (!woke || !done) return false;
    while (helpers.size() < n) {
      auto h = std::make_unique<Helper>();
      h->go = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      h->finished = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
      if (!h->go || !h->finished) {
        if (h->go) ::CloseHandle(h->go);
        if (h->finished) ::CloseHandle(h->finished);
        return false;
      }
      Helper* self = h.get();
      h->thread = std::thread([this, self] {
        while (::WaitForSingleObject(self->go, INFINITE) == WAIT_OBJECT_0 && !quit) {
          self->index = WaitOnce(self->objects.data(), static_cast<DWORD>(self->objects.size()), INFINITE);
          if (self->index != static_cast<long>(self->objects.size()) - 1) ::SetEvent(woke);
          ::SetEvent(self->finished);
        }
      });
      helpers.push_back(std::move(h));
    }
    return true;
  }
};

HandleWaiter::HandleWaiter() = default;
HandleWaiter::~HandleWaiter() = default;

WaitResult HandleWaiter::Wait(const std::vector<WaitHandle>& readable, const std::vector<WaitHandle>& writable,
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

  // More than one call can wait on: this thread waits on the first 63 and on `woke`, a helper
  // on each further 63 and on `done`.
  const size_t groups = (handles.size() - 1) / kGroup;
  if (!helpers_) helpers_ = std::make_unique<Helpers>();
  Helpers& pool = *helpers_;
  if (!pool.Have(groups)) {
    result.failed = true;
    return result;
  }
  ::ResetEvent(pool.woke);
  ::ResetEvent(pool.done);
  for (size_t g = 0; g < groups; ++g) {
    Helpers::Helper& h = *pool.helpers[g];
    const size_t from = (g + 1) * kGroup;
    const size_t to = std::min(handles.size(), from + kGroup);
    h.objects.assign(handles.begin() + static_cast<std::ptrdiff_t>(from),
                     handles.begin() + static_cast<std::ptrdiff_t>(to));
    h.objects.push_back(pool.done);
    ::SetEvent(h.go);
  }
  std::vector<HANDLE> first(handles.begin(), handles.begin() + kGroup);
  first.push_back(pool.woke);
  const long i = WaitOnce(first.data(), static_cast<DWORD>(first.size()), ms);
  ::SetEvent(pool.done);
  for (size_t g = 0; g < groups; ++g) ::WaitForSingleObject(pool.helpers[g]->finished, INFINITE);
  if (i < 0) result.failed = true;
  if (i >= 0 && i < static_cast<long>(kGroup)) found[static_cast<size_t>(i)] = true;
  for (size_t g = 0; g < groups; ++g) {
    const Helpers::Helper& h = *pool.helpers[g];
    if (h.index < 0) result.failed = true;
    if (h.index >= 0 && h.index < static_cast<long>(h.objects.size()) - 1) {
      found[(g + 1) * kGroup + static_cast<size_t>(h.index)] = true;
    }
  }
  if (!result.failed) Collect(handles, found, result);
  return result;
}

WaitResult WaitForHandles(const std::vector<WaitHandle>& readable, const std::vector<WaitHandle>& writable,
                          int timeoutMs) {
  return HandleWaiter().Wait(readable, writable, timeoutMs);
}

size_t RaiseOpenHandleLimit() { return SIZE_MAX; }

size_t OpenHandleCount() { return 0; }

}  // namespace kw
