// Runs a step when the scope is left, however it is left: a failed ASSERT returns from the test
// body, and a fixture must not be left holding a pointer to a local that is gone.
#pragma once

#include <utility>

namespace kwtest {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace kwtest
