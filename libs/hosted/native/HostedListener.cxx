#include "hosted/native/HostedListener.h"

#include "hosted/HostedDiscovery.h"
#include "hosted/HostedRendezvous.h"
#include "hosted/HostedRequest.h"
#include "hosted/native/NativeOfferManager.h"

namespace hosted {

HostedListener::HostedListener(const plat::SharedPtr<HostedConfig>& config,
                               HostedOfferCallback* offerCallback,
                               HostedRendezvousCallback* rendezvousCallback,
                               uint32_t connectionTypes,
                               HostedRendezvousRefreshCallback* refreshCallback)
    : types_(connectionTypes),
      clients_(new HostedClients(config, nullptr)),
      discovery_(new HostedDiscovery(config, clients_)),
      offerManager_(createNativeOfferManager(config, clients_, discovery_)) {
  rendezvous_ = std::make_unique<HostedRendezvous>(config, clients_, discovery_, offerManager_,
                                                   offerCallback, rendezvousCallback,
                                                   connectionTypes, refreshCallback, nullptr);
}

HostedListener::~HostedListener() {
  rendezvous_.reset();
  offerManager_ = plat::SharedPtr<OfferManager>();
  discovery_ = plat::SharedPtr<HostedDiscovery>();
  clients_ = plat::SharedPtr<HostedClients>();
}

void HostedListener::setAcceptor(io::IoAcceptor* acceptor) {
  rendezvous_->setAcceptor(acceptor);
}

}  // namespace hosted
