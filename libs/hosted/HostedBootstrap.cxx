/*
 * Walks over bootstrap servers until one supplies a Discovery URI, then hands that URI to the
 * callback. next() either schedules a delivery or starts an attempt; the attempt's outcome feeds
 * progress_ and leads to a delivery, another attempt or a final failure. The three timers carry
 * these steps, so the callback runs from handleTimeout alone. lastError_ holds the latest failure
 * through the walk and is what the callback finally receives, and attempts_ counts against the
 * budget of the current next().
 */
#include "hosted/HostedBootstrap.h"

#include <climits>
#include <cstring>
#include <exception>

#include "hosted/BootstrapCache.h"
#include "hosted/HostedBootstrapException.h"
#include "hosted/HostedConfig.h"
#include "plat/LogSrc.h"

namespace hosted {

plat::IntParameter bootstrapMaxAttempts("_HostedBootstrapMaxAttempts",
                                        "Maximum number of Bootstrap attempts before giving up.",
                                        6, false, nullptr, 1, INT_MAX);

namespace {

plat::LogSrc vlog("HostedBootstrap");

bool isNoError(const HostedException& e) { return e.service() == kServiceNoError; }

}  // namespace

HostedBootstrapCallback::~HostedBootstrapCallback() = default;

// An empty proxy kind means that no proxy was involved, so a plain network failure counts against
// the server. Of the HTTP errors only a 500 does.
bool isBlacklistable(const HostedException& error) {
  if (strcmp(error.errorName(), "Network") == 0) {
    const char* kind = error.proxyKind();
    // The proxy failed to reach the server: the server's fault. Any other
    // proxy failure is the proxy's own.
    return !*kind || strcmp(kind, "ConnectFailed") == 0 || strcmp(kind, "ConnectDenied") == 0;
  }
  return strcmp(error.errorName(), "HTTPInternalServerError") == 0;
}

HostedBootstrap::HostedBootstrap(HostedConfig& config, HostedClients& clients,
                                 HostedBootstrapCallback* callback)
    : config_(config),
      builtIn_(config.vendorConfig()->bootstrapConfig()),
      clients_(clients),
      callback_(callback),
      progress_(config.principalName().get()),
      lastError_(kServiceNoError, nullptr, nullptr),
      deliverTimer_(this),
      failTimer_(this),
      attemptTimer_(this) {
  // Runs last because a bad configuration is recorded in lastError_, which must already be
  // constructed.
  addConfig(builtIn_);
}

HostedBootstrap::~HostedBootstrap() {
  deliverTimer_.stop();
  failTimer_.stop();
  attemptTimer_.stop();
  attempt_.reset();
}

void HostedBootstrap::addConfig(const BootstrapConfig& config) {
  try {
    progress_.addConfig(config);
  } catch (const HostedException& e) {
    // Only a bad _HostedDiscoveryOverride gets here: the walk then has
    // nothing to try and reports this.
    lastError_ = e;
  }
}

void HostedBootstrap::next() {
  attempts_ = 0;
  if (!progress_.discoveryEmpty()) {
    deliverTimer_.start(0);
    return;
  }
  // The running attempt is not charged to the new budget: attempts_ is 0 here, so with a limit of
  // 6 up to six more attempts can follow it.
  if (attempt_) return;  // its outcome continues the walk
  attempts_ = 1;
  attemptTimer_.start(0);
}

bool HostedBootstrap::handleTimeout(plat::Timer* timer) {
  if (timer == &deliverTimer_) {
    std::string uri = progress_.nextDiscovery();
    callback_->initialDiscoveryUri(uri.c_str());
  } else if (timer == &failTimer_) {
    // A separate copy under the Bootstrap service, so a callback that changes lastError() does not
    // alter the error it is reading.
    HostedException error(kServiceBootstrap, lastError_);
    callback_->bootstrapFailed(error);
  } else if (timer == &attemptTimer_) {
    attempt();
  }
  return false;
}

void HostedBootstrap::attempt() {
  const char* preferred = nullptr;
  BootstrapCache* cache = config_.bootstrapCache().get();
  if (cache && cache->isFresh()) preferred = cache->sourceUrl();

  if (progress_.bootstrapEmpty()) {
    vlog.status("Bootstrap failed");
    // A real failure from an earlier attempt is kept, as it says more than the fact that the
    // servers ran out.
    if (isNoError(lastError_)) lastError_ = HostedBootstrapException("BTPNoBootstrap", nullptr);
    failTimer_.start(0);
    return;
  }
  const std::string& uri = progress_.nextBootstrap(preferred);
  attempt_ = std::make_unique<BootstrapRequest>(config_, clients_, this, uri.c_str());
  attempt_->start();
  vlog.debug("Trying %s...", uri.c_str());
}

void HostedBootstrap::bootstrapReceived(BootstrapRequest*,
                                        const plat::SharedPtr<BootstrapConfig>& received) {
  // The share keeps the configuration alive past the attempt and the cache.
  plat::SharedPtr<BootstrapConfig> config = received;
  progress_.requestSucceeded();
  attempt_.reset();
  // The server answered, so an older failure must not be reported if the walk ends later.
  lastError_ = HostedException(kServiceNoError, nullptr, nullptr);

  try {
    // Goes to progress_ directly, because the addConfig of this class swallows the exception,
    // while here an unusable configuration has to clear the cache and lead to another attempt.
    progress_.addConfig(*config);
  } catch (const HostedException& e) {
    lastError_ = e;
    vlog.debug("%s", e.message());
    clearCache();
    retry(0);
    return;
  } catch (const plat::Exception& e) {
    lastError_ = HostedException(kServiceBootstrap, nullptr, e.message());
    vlog.debug("%s", e.message());
    clearCache();
    retry(0);
    return;
  }

  if (!progress_.discoveryEmpty()) {
    deliverTimer_.start(0);
  } else if (attempts_ >= bootstrapMaxAttempts.getValue()) {
    giveUp();
  } else {
    attempts_++;
    attemptTimer_.start(0);
  }
}

void HostedBootstrap::bootstrapRequestFailed(BootstrapRequest*, const HostedException& error) {
  // Copied before the attempt is released, since the error may belong to it; the code below reads
  // only the copy.
  lastError_ = error;
  vlog.status("%s", lastError_.message());
  attempt_.reset();
  clearCache();

  if (isBlacklistable(lastError_)) {
    if (*lastError_.proxyKind())
      vlog.debug("Upstream failure via proxy (%s); blacklisting server", lastError_.proxyKind());
    else
      vlog.debug("Network error (%s); blacklisting server", lastError_.errorName());
    progress_.requestFailed();
  } else if (*lastError_.proxyKind()) {
    vlog.debug("Proxy error (%s); not blacklisting server", lastError_.proxyKind());
  }
  retry(100);
}

void HostedBootstrap::retry(int delayMs) {
  if (attempt_) return;
  // attempts_ includes the first attempt that next() starts, so a limit of 6 allows five retries.
  if (attempts_ >= bootstrapMaxAttempts.getValue()) {
    giveUp();
    return;
  }
  attempts_++;
  attemptTimer_.start(delayMs);
}

void HostedBootstrap::giveUp() {
  // Replaces the last attempt's error, so the callback learns that the limit was reached and the
  // single cause appears only in the log.
  lastError_ = HostedBootstrapException("BTPBootstrapLimit", nullptr);
  failTimer_.start(0);
}

void HostedBootstrap::clearCache() {
  if (BootstrapCache* cache = config_.bootstrapCache().get()) cache->clear();
}

}  // namespace hosted
