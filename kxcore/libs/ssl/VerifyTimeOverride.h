#pragma once

// The time certificate checks are to use instead of the clock, handed to
// the checks that need it. The library's own clock is never replaced, so
// an override affects only the verification it is handed to.

#include <cstdint>

namespace ssl {

class VerifyTimeOverride {
 public:
  // systemTime: 100-ns ticks since 1601-01-01 UTC.
  explicit VerifyTimeOverride(int64_t systemTime) : systemTime_(systemTime) {}
  int64_t systemTime() const { return systemTime_; }
  // Seconds since 1970.
  int64_t unixSeconds() const;

 private:
  int64_t systemTime_;
};

}  // namespace ssl
