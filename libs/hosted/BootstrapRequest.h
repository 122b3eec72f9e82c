#pragma once

// One bootstrap attempt: asks one bootstrap server URL for a bootstrap
// configuration. It is answered from the bootstrap cache when the cache
// holds a valid configuration from the same URL, otherwise through the
// shared BootstrapClient, which runs one GET per URL for every attempt
// waiting on it.
//
// Lifetime: owned by its walker, which starts it and destroys it when it has
// its answer (often inside the callback) or gives up. Destroying it
// unsubscribes it: a late result is not delivered to it.

#include "hosted/BootstrapConfig.h"
#include "plat/DeleteGuard.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace hosted {

class BootstrapRequest;
class HostedClients;
class HostedConfig;
class HostedException;

class BootstrapRequestCallback {
 public:
  virtual ~BootstrapRequestCallback();
  virtual void bootstrapReceived(BootstrapRequest* request,
                                 const plat::SharedPtr<BootstrapConfig>& config) = 0;
  // error: valid during the call.
  virtual void bootstrapRequestFailed(BootstrapRequest* request, const HostedException& error) = 0;
};

class BootstrapRequest : public plat::Timer::Callback {
 public:
  // config, clients and callback are not owned and outlive this.
  BootstrapRequest(HostedConfig& config, HostedClients& clients,
                   BootstrapRequestCallback* callback, const char* url);
  ~BootstrapRequest() override;
  BootstrapRequest(const BootstrapRequest&) = delete;
  BootstrapRequest& operator=(const BootstrapRequest&) = delete;

  // Runs the attempt from the event loop (a zero-delay timer).
  void start() { timer_.start(0); }
  bool handleTimeout(plat::Timer* timer) override;

  // The attempt went to the network rather than to the cache.
  bool fetched() const { return fetched_; }
  const char* url() const { return url_.get(); }

 private:
  friend class BootstrapClient;

  HostedConfig& config_;                // not owned; outlives this
  HostedClients& clients_;              // not owned; outlives this
  BootstrapRequestCallback* callback_;  // not owned; the walker that owns this
  plat::String url_;
  plat::Timer timer_;
  bool fetched_ = false;
  // Watched by the client while it tells several attempts of one result:
  // one callback may destroy another attempt.
  plat::DeleteGuard lifetime_;
};

}  // namespace hosted
