#pragma once

// The bootstrap server walk: finds initial Discovery URIs for the Discovery
// client. It starts from the built-in bootstrap configuration, asks
// bootstrap servers in a stable per-host order for newer configurations
// and hands out the Discovery URIs they name, one at a time, each once.
//
// Design notes. Idle until next(); then searching: an attempt runs or one of
// the three timers is pending. Every answer reaches the callback from a
// timer, never from inside next(). Each next() grants a fresh budget of
// _HostedBootstrapMaxAttempts attempts. Network failures (a proxy that could
// not reach the server included) and 500s condemn every variant of the
// server; other failures use up the one URI. Every failed attempt and every
// unusable configuration clears the bootstrap cache.

#include <memory>

#include "hosted/BootstrapConfig.h"
#include "hosted/BootstrapProgress.h"
#include "hosted/BootstrapRequest.h"
#include "hosted/HostedException.h"
#include "plat/ConfigParameter.h"
#include "plat/Timer.h"

namespace hosted {

class HostedClients;
class HostedConfig;

extern plat::IntParameter bootstrapMaxAttempts;  // _HostedBootstrapMaxAttempts

class HostedBootstrapCallback {
 public:
  virtual ~HostedBootstrapCallback();
  virtual void initialDiscoveryUri(const char* uri) = 0;
  // error: valid during the call.
  virtual void bootstrapFailed(const HostedException& error) = 0;
};

class HostedBootstrap : public plat::Timer::Callback, public BootstrapRequestCallback {
 public:
  // config, clients and callback are not owned and outlive this.
  HostedBootstrap(HostedConfig& config, HostedClients& clients, HostedBootstrapCallback* callback);
  ~HostedBootstrap() override;
  HostedBootstrap(const HostedBootstrap&) = delete;
  HostedBootstrap& operator=(const HostedBootstrap&) = delete;

  // Asks for the next initial Discovery URI.
  void next();
  int32_t maxBackoffSecs() const { return progress_.maxBackoffSecs(); }
  // The error reported if the walk gives up; the Discovery client stores
  // its last retryable failure here.
  HostedException& lastError() { return lastError_; }
  const BootstrapProgress& progress() const { return progress_; }
  // The attempt running, or null.
  const BootstrapRequest* currentAttempt() const { return attempt_.get(); }

  bool handleTimeout(plat::Timer* timer) override;
  void bootstrapReceived(BootstrapRequest* request,
                         const plat::SharedPtr<BootstrapConfig>& config) override;
  void bootstrapRequestFailed(BootstrapRequest* request, const HostedException& error) override;

 private:
  void addConfig(const BootstrapConfig& config);
  void attempt();
  void retry(int delayMs);
  void giveUp();
  void clearCache();

  HostedConfig& config_;                // not owned; outlives this
  BootstrapConfig builtIn_;
  HostedClients& clients_;              // not owned; outlives this
  HostedBootstrapCallback* callback_;   // not owned; outlives this
  BootstrapProgress progress_;
  int32_t attempts_ = 0;
  HostedException lastError_;
  std::unique_ptr<BootstrapRequest> attempt_;
  plat::Timer deliverTimer_;
  plat::Timer failTimer_;
  plat::Timer attemptTimer_;
};

// Whether a failed attempt condemns the whole server.
bool isBlacklistable(const HostedException& error);

}  // namespace hosted
