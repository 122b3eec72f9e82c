#pragma once

// Builds the offers of cloud connections: each offer gathers this server's
// candidate addresses for the viewer and, with the viewer's addresses, the
// senders and remotes that the ICE checks run over. Also makes the TCP
// connector of the data relay.

#include <stdint.h>

#include <memory>
#include <vector>

#include "hosted/PeerAddress.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace io {
class IoConnector;
}
namespace plat {
class Exception;
}

namespace hosted {

class IceRemote;
class IceSender;

class OfferManager {
 public:
  // Who asked for an offer: told once what was gathered.
  class Owner {
   public:
    // Empty: no address could be gathered.
    virtual void addressesGathered(const std::vector<PeerAddress>& addresses) = 0;

   protected:
    ~Owner() = default;
  };

  class DirectOffer {
   public:
    virtual ~DirectOffer();
    // The viewer's addresses that this offer can use become remotes; the
    // offer's senders move to senders (the checks own them from now on).
    virtual void makeCandidates(const std::vector<PeerAddress>& peer,
                                std::vector<plat::SharedPtr<IceSender>>* senders,
                                std::vector<plat::SharedPtr<IceRemote>>* remotes) = 0;
  };

  struct RelayedOfferRequest {
    Owner* owner = nullptr;  // not owned; outlives the offer
    int32_t offeredTypes = 0;
    int32_t allowedTypes = 0;
    plat::String serviceUri;
    int64_t correlationId = 0;
    plat::String regionName;  // may be null
    int64_t requestedBandwidth = -1;
  };

  virtual ~OfferManager();
  virtual bool isAvailable() = 0;
  // owner: not owned; outlives the offer. allowedTypes: the kinds of the
  // viewer's addresses taken (1 direct, 2 relayed).
  virtual plat::SharedPtr<DirectOffer> createOffer(Owner* owner, int32_t allowedTypes) = 0;
  virtual plat::SharedPtr<DirectOffer> createRelayedOffer(const RelayedOfferRequest& request) = 0;
  virtual std::unique_ptr<io::IoConnector> makeRelayConnector(const char* endpoint, int port) = 0;
  // The translated text for a failed connection (connecting: while it was
  // being made); null when the failure has none.
  virtual plat::String errorText(bool connecting, const plat::Exception& failure) = 0;
};

}  // namespace hosted
