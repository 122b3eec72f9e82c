#pragma once

// One announced service, as the helper that keeps it alive sees it.

#include "plat/String.h"
#include "plat/Timer.h"

namespace zeroconf {

class ZcRegistration : public plat::Timer::Callback {
 public:
  enum State { kDaemonNotRunning = 1, kRegistering = 2, kRegistered = 3, kFailed = 4 };

  class Callback {
   public:
    // Told on the event loop, once per change that was not undone first.
    virtual void registrationChanged(ZcRegistration* registration) = 0;
    virtual ~Callback() = default;
  };

  // Withdraws the service.
  ~ZcRegistration() override = default;
  // The DNS-SD code of the last failure, 0 without one.
  virtual int errorCode() const = 0;

  int state = kFailed;
  int port = 0;
  // The name being published, after any renaming.
  plat::String currentName;
  // The domain it is published under, once known.
  plat::String domain;
};

}  // namespace zeroconf
