#pragma once

#include <stdint.h>

#include "plat/String.h"

namespace intText {

// The server that answered last, shared by the sessions of one verifier so
// that new sessions ask it first for an hour.
class RadiusLastServer {
 public:
  static constexpr int64_t kLifetime = 36000000000LL;  // one hour in 100-ns units

  // The remembered name (null when none), forgotten once its hour is over.
  const char* get();
  // Keeps the time of an equal name, so the hour is not renewed.
  void remember(const char* name);

 private:
  plat::String name_;
  int64_t time_ = 0;  // monotonic (plat::TimerClock), 100-ns units
};

}  // namespace intText
