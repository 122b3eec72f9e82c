/*
 * Brings one registration in line with what the port, the libraries and the owner's listener
 * allow. setPort and failures only arm the timer; handleTimeout then runs update, which keeps,
 * replaces or drops the registration. The registration reports back through registrationChanged,
 * which records the status, plans retries and tells the owner.
 */
#include "zeroconf/ZcRegHelper.h"

#include <algorithm>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "zeroconf/AvahiApi.h"
#include "zeroconf/AvahiException.h"
#include "zeroconf/AvahiRegistration.h"

namespace zeroconf {

namespace {

plat::LogSrc vlog("ZcRegHelper");

}  // namespace

ZcRegHelper::ZcRegHelper(Callback* owner, const char* serviceType, const char* serviceName,
                         Factory factory, Available available)
    : owner_(owner),
      serviceType_(serviceType),
      serviceName_(serviceName),
      factory_(std::move(factory)),
      available_(std::move(available)),
      timer_(this) {
  if (!factory_)
    factory_ = [](ZcRegistration::Callback* cb, const char* name, const char* type, int port) {
      return std::unique_ptr<ZcRegistration>(
          new AvahiRegistration(cb, name, type, nullptr, nullptr, port));
    };
  if (!available_) available_ = [] { return AvahiApi::get().available; };
  timer_.start(0);
}

ZcRegHelper::~ZcRegHelper() {
  timer_.stop();
  registration_.reset();
}

void ZcRegHelper::setPort(int port) {
  port_ = port;
  retryInterval_ = kFirstRetryMs;
  timer_.start(0);
}

bool ZcRegHelper::update(bool keepExisting) {
  // The owner is asked last, only once there is a port and registering is possible.
  const bool should = port_ != 0 && available_() && owner_->hasPublicListener(this);
  const char* action;
  if (should) {
    wantRegistered_ = true;
    // A failed registration on the same port survives update(true) but is replaced by
    // update(false), which is how the timer retries.
    if (registration_ && registration_->port == port_ &&
        (keepExisting || registration_->state != ZcRegistration::kFailed))
      return false;
    action = registration_ ? "Update" : "Register";
  } else {
    wantRegistered_ = false;
    if (!registration_) return false;
    action = "Deregister";
  }
  vlog.status("%s \"%s\" type %s port %d", action, serviceName_.str(), serviceType_.str(), port_);
  // The old service is withdrawn before the new one is made, so the helper does not hold two under
  // one name.
  registration_.reset();
  if (should) {
    try {
      registration_ = factory_(this, serviceName_.str(), serviceType_.str(), port_);
    } catch (plat::Exception& e) {
      // Nothing is retried until the next update.
      vlog.error("%s", e.str());
    }
  } else {
    status_ = 0;
  }
  return true;
}

void ZcRegHelper::registrationChanged(ZcRegistration* registration) {
  status_ = 0;
  switch (registration->state) {
    case ZcRegistration::kFailed:
      status_ = registration->errorCode();
      timer_.start(retryInterval_);
      // Successive failures wait 15, 30, 60, 120, 240, 480 and 960 s, then 1800 s, as 1920 would
      // exceed the limit. A success or setPort starts again at 15 s.
      retryInterval_ = std::min(retryInterval_ * 2, kMaxRetryMs);
      break;
    case ZcRegistration::kDaemonNotRunning:
      // This state arms no retry timer here.
      status_ = kDnssdServiceNotRunning;
      break;
    case ZcRegistration::kRegistered:
      retryInterval_ = kFirstRetryMs;
      break;
    default:
      break;
  }
  owner_->registrationStatusChanged(this);
}

bool ZcRegHelper::handleTimeout(plat::Timer*) {
  if (update(false)) owner_->registrationStatusChanged(this);
  return false;
}

}  // namespace zeroconf
