#include "hosted/RelayedPath.h"

#include <cstring>

namespace hosted {

RelayedPath RelayedPath::decode(BedValue& value) {
  const BedMap& map = value.asMap();
  RelayedPath r;
  r.to_ = OfferAddress::decode(map.get("rns/to-address"));
  r.via_ = OfferAddress::decode(map.get("rns/via-address"));
  auto transport = map.find("any/transport");
  if (transport != map.end()) {
    const BedString& s = transport->value->asString();
    r.transport_.assign(s.value(), s.length());
  }
  auto bandwidth = map.find("stn/transfer-bandwidth");
  if (bandwidth != map.end()) r.transferBandwidth_ = bandwidth->value->asInt().value();
  return r;
}

BedPtr RelayedPath::encode() const {
  auto* map = new BedMap;
  BedPtr out(map);
  map->set("any/transport", makeBed<BedString>(transport_.get()));
  if (transferBandwidth_ != -1)
    map->set("stn/transfer-bandwidth", makeBed<BedInt>(transferBandwidth_));
  auto* to = new BedMap;
  map->set("rns/to-address", BedPtr(to));
  to_.encode(*to);
  auto* via = new BedMap;
  map->set("rns/via-address", BedPtr(via));
  via_.encode(*via);
  return out;
}

bool RelayedPath::operator==(const RelayedPath& other) const {
  const char* a = transport_.get();
  const char* b = other.transport_.get();
  return to_ == other.to_ && via_ == other.via_ && (a == b || (a && b && strcmp(a, b) == 0)) &&
         transferBandwidth_ == other.transferBandwidth_;
}

}  // namespace hosted
