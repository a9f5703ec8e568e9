// Tests look at the session a runner carries out through this seam; no front end does.
#pragma once

#include "boot/Session.h"
#include "run/Runner.h"

namespace kw {

struct RunnerTestSeam {
  static const Session& Of(const Runner& runner) { return *runner.session_; }
};

}  // namespace kw

inline const kw::Session& SessionOf(const kw::Runner& runner) { return kw::RunnerTestSeam::Of(runner); }
