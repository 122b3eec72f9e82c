#include "hosted/BootstrapRequest.h"

#include <cstring>

#include "hosted/BootstrapCache.h"
#include "hosted/BootstrapClient.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedRequest.h"
#include "plat/LogSrc.h"

namespace hosted {

namespace {
plat::LogSrc vlog("BootstrapRequest");
}  // namespace

BootstrapRequestCallback::~BootstrapRequestCallback() = default;

BootstrapRequest::BootstrapRequest(HostedConfig& config, HostedClients& clients,
                                   BootstrapRequestCallback* callback, const char* url)
    : config_(config), clients_(clients), callback_(callback), url_(url), timer_(this) {}

BootstrapRequest::~BootstrapRequest() {
  clients_.bootstrapClient().cancel(this);
  timer_.stop();
}

bool BootstrapRequest::handleTimeout(plat::Timer*) {
  BootstrapCache* cache = config_.bootstrapCache().get();
  if (cache && cache->isValid()) {
    const char* source = cache->sourceUrl();
    bool same = (!source && !url_.get()) || (source && url_.get() && strcmp(source, url_.str()) == 0);
    if (same) {
      vlog.debug("Serving Bootstrap response from cache");
      // Hold a share: the callback may clear the cache.
      plat::SharedPtr<BootstrapConfig> config = cache->config();
      callback_->bootstrapReceived(this, config);
      return false;
    }
  }
  fetched_ = true;
  clients_.bootstrapClient().request(url_.str(), this);
  return false;
}

}  // namespace hosted
