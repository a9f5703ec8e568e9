// One handle that any thread can signal and the loop's thread waits on: an eventfd on Linux, an
// event object on Windows. The HID link's threads use it to say that events are queued.
#pragma once

#include "link/WaitHandle.h"

namespace kw {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  // Any thread.
  void Signal();
  // The loop's thread, before it looks at what was signalled for.
  void Clear();
  WaitHandle Handle() const { return handle_; }

 private:
  WaitHandle handle_ = kNoWaitHandle;
};

}  // namespace kw
