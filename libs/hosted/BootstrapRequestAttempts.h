#pragma once

// The attempts of the bootstrap information fetchers made as bootstrap
// requests: answered from the bootstrap cache while it holds a valid
// configuration of the same URL, else fetched through the clients'
// bootstrap client, one GET per URL for everyone asking.

#include <memory>

#include "hosted/HostedBootstrapInfo.h"

namespace hosted {

class HostedClients;
class HostedConfig;

class BootstrapRequestAttempts : public BootstrapAttemptSource {
 public:
  // config and clients are not owned and outlive this and its attempts.
  BootstrapRequestAttempts(HostedConfig& config, HostedClients& clients)
      : config_(config), clients_(clients) {}

  std::unique_ptr<Attempt> begin(const char* uri, HostedBootstrapInfo* info) override;

 private:
  HostedConfig& config_;    // not owned; outlives this
  HostedClients& clients_;  // not owned; outlives this
};

}  // namespace hosted
