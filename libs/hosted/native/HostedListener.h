#pragma once

// The listener of cloud connections: a rendezvous that long-polls under the
// configuration's principal, with the clients, the Discovery client and the
// native offer manager it needs, all its own. Destroying it stops listening.
// Event-loop thread only.

#include <cstdint>
#include <memory>

#include "io/Listener.h"
#include "plat/SharedPtr.h"

namespace hosted {

class HostedClients;
class HostedConfig;
class HostedDiscovery;
class HostedOfferCallback;
class HostedRendezvous;
class HostedRendezvousCallback;
class HostedRendezvousRefreshCallback;
class OfferManager;

class HostedListener : public io::Listener {
 public:
  // offerCallback, rendezvousCallback, refreshCallback: not owned; outlive
  // this. Raises plat::Exception when a part cannot be made.
  HostedListener(const plat::SharedPtr<HostedConfig>& config, HostedOfferCallback* offerCallback,
                 HostedRendezvousCallback* rendezvousCallback, uint32_t connectionTypes,
                 HostedRendezvousRefreshCallback* refreshCallback);
  ~HostedListener() override;
  HostedListener(const HostedListener&) = delete;
  HostedListener& operator=(const HostedListener&) = delete;

  void setAcceptor(io::IoAcceptor* acceptor) override;

  uint32_t connectionTypes() const { return types_; }
  HostedRendezvous& rendezvous() { return *rendezvous_; }
  HostedClients& clients() { return *clients_; }

 private:
  uint32_t types_;
  // Made in this order, released in reverse.
  plat::SharedPtr<HostedClients> clients_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  plat::SharedPtr<OfferManager> offerManager_;
  std::unique_ptr<HostedRendezvous> rendezvous_;
};

}  // namespace hosted
