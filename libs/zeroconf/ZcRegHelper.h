#pragma once

// Keeps one service announced while it should be: makes the registration,
// replaces it when the port changes or after a failure (15 s, doubling up
// to 30 min), withdraws it when the listener goes, and tells its owner of
// every change.

#include <functional>
#include <memory>

#include "plat/String.h"
#include "plat/Timer.h"
#include "zeroconf/ZcRegistration.h"

namespace zeroconf {

class ZcRegHelper : public ZcRegistration::Callback, public plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual void registrationStatusChanged(ZcRegHelper* helper) = 0;
    // Whether a socket of the helper's listener is bound to an address
    // other than loopback.
    virtual bool hasPublicListener(ZcRegHelper* helper) = 0;
    virtual ~Callback() = default;
  };

  // Makes the registration (name, type, port); the default makes an
  // AvahiRegistration with no domain and no host name.
  using Factory = std::function<std::unique_ptr<ZcRegistration>(
      ZcRegistration::Callback* callback, const char* name, const char* type, int port)>;
  // Whether registering is possible at all (the Avahi libraries).
  using Available = std::function<bool()>;

  static constexpr int kFirstRetryMs = 15000;
  static constexpr int kMaxRetryMs = 1800000;

  // owner: not owned; outlives this. Starts its timer with 0 ms.
  ZcRegHelper(Callback* owner, const char* serviceType, const char* serviceName,
              Factory factory = nullptr, Available available = nullptr);
  // Stops the timer and withdraws the service.
  ~ZcRegHelper() override;

  void setPort(int port);
  // Returns whether it changed anything.
  bool update(bool keepExisting);

  void registrationChanged(ZcRegistration* registration) override;
  bool handleTimeout(plat::Timer* timer) override;

  const char* serviceType() const { return serviceType_.str(); }
  const char* serviceName() const { return serviceName_.str(); }
  ZcRegistration* registration() const { return registration_.get(); }
  int port() const { return port_; }
  int retryInterval() const { return retryInterval_; }
  int status() const { return status_; }
  // Whether registering is possible now.
  bool available() const { return available_(); }
  bool wantRegistered() const { return wantRegistered_; }
  const plat::Timer& timer() const { return timer_; }

 private:
  Callback* owner_;  // not owned
  plat::String serviceType_;
  plat::String serviceName_;
  Factory factory_;
  Available available_;
  std::unique_ptr<ZcRegistration> registration_;
  plat::Timer timer_;
  int port_ = 0;
  int retryInterval_ = kFirstRetryMs;
  int status_ = 0;
  bool wantRegistered_ = false;
};

}  // namespace zeroconf
