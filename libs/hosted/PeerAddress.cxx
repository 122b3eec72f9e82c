#include "hosted/PeerAddress.h"

#include <cstring>

namespace hosted {

PeerAddress PeerAddress::decode(BedValue& value) {
  PeerAddress p;
  p.address_ = OfferAddress::decode(value);
  const BedMap& map = value.asMap();
  auto transport = map.find("any/transport");
  if (transport != map.end()) {
    const BedString& s = transport->value->asString();
    p.transport_.assign(s.value(), s.length());
  }
  auto relayed = map.find("rns/relayed");
  if (relayed != map.end()) p.relayed_ = RelayedPath::decode(*relayed->value);
  return p;
}

void PeerAddress::encode(BedMap& map) const {
  address_.encode(map);
  if (!transport_.isNull()) map.set("any/transport", makeBed<BedString>(transport_.get()));
  if (relayed_.isComplete()) map.set("rns/relayed", relayed_.encode());
}

bool PeerAddress::operator==(const PeerAddress& other) const {
  const char* a = transport_.get();
  const char* b = other.transport_.get();
  return address_ == other.address_ && (a == b || (a && b && strcmp(a, b) == 0)) &&
         relayed_ == other.relayed_;
}

}  // namespace hosted
