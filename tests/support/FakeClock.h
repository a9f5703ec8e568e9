// A clock the test sets: the session core reads the time only through it.
#pragma once

#include "boot/Session.h"

class FakeClock : public kw::Clock {
 public:
  double Now() const override { return t; }
  double t = 100.0;
};
