/*
 * Keeps one server name with the monotonic time at which it was stored; expiry is lazy and happens
 * inside get().
 */
#include "intText/svr/radius/RadiusLastServer.h"

#include <cstring>

#include "intText/svr/radius/RadiusClientCallback.h"
#include "plat/TimerClock.h"

namespace intText {

RadiusClientCallback::~RadiusClientCallback() = default;

const char* RadiusLastServer::get() {
  if (!name_.isNull() && plat::TimerClock::mono() - time_ > kLifetime) name_.assign(nullptr);
  return name_.get();
}

void RadiusLastServer::remember(const char* name) {
  // A null name leaves the remembered one in place.
  if (!name) return;
  if (!name_.isNull() && strcmp(name_.get(), name) == 0) return;
  name_.assign(name);
  time_ = plat::TimerClock::mono();
}

}  // namespace intText
