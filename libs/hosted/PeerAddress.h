#pragma once

// One candidate address of a rendezvous offer: where the candidate is, its
// transport name, and for a relayed candidate the relay path.

#include <utility>

#include "hosted/OfferAddress.h"
#include "hosted/RelayedPath.h"

namespace hosted {

class PeerAddress {
 public:
  PeerAddress() = default;
  PeerAddress(const plat::MBuf<unsigned char>& ip, int port, const char* transport)
      : address_(ip, port), transport_(transport) {}
  PeerAddress(const char* name, int port, const char* transport)
      : address_(name, port), transport_(transport) {}
  PeerAddress(const PeerAddress& direct, RelayedPath relayed)
      : address_(direct.address_), transport_(direct.transport_), relayed_(std::move(relayed)) {}

  // The address keys of OfferAddress, "any/transport" and "rns/relayed"
  // when present; failures as OfferAddress::decode and RelayedPath::decode.
  static PeerAddress decode(BedValue& value);
  // The address keys, "any/transport" when there is one, and "rns/relayed"
  // when the relayed part is complete. Sets keys already in map in place.
  void encode(BedMap& map) const;

  // A usable address and a transport; the relayed part plays no role.
  bool isUsable() const { return address_.isUsable() && !transport_.isNull(); }
  // 2 for a relayed candidate (complete relayed part), else 1.
  int kind() const { return relayed_.isComplete() ? 2 : 1; }

  const OfferAddress& address() const { return address_; }
  const char* transport() const { return transport_.get(); }
  const RelayedPath& relayed() const { return relayed_; }

  bool operator==(const PeerAddress& other) const;

 private:
  OfferAddress address_;
  plat::String transport_;
  RelayedPath relayed_;
};

}  // namespace hosted
