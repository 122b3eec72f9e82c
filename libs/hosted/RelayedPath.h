#pragma once

// How a relayed (TURN) candidate reaches its peer: the address the relay
// forwards to and the relay's own address.

#include <stdint.h>

#include <utility>

#include "hosted/Bed.h"
#include "hosted/OfferAddress.h"

namespace hosted {

class RelayedPath {
 public:
  RelayedPath() = default;
  RelayedPath(OfferAddress to, OfferAddress via, const char* transport, int64_t transferBandwidth)
      : to_(std::move(to)),
        via_(std::move(via)),
        transport_(transport),
        transferBandwidth_(transferBandwidth) {}

  // "rns/to-address" and "rns/via-address" (both required: "BED key '%s' not
  // found"), "any/transport" and "stn/transfer-bandwidth" when present.
  static RelayedPath decode(BedValue& value);
  // A new map: "any/transport" (always), "stn/transfer-bandwidth" (unless
  // -1), "rns/to-address", "rns/via-address".
  BedPtr encode() const;

  // Both addresses usable.
  bool isComplete() const { return to_.isUsable() && via_.isUsable(); }
  // As a direct candidate's relayed part is: nothing set.
  bool empty() const {
    return to_.empty() && via_.empty() && transport_.isNull() && transferBandwidth_ == -1;
  }

  const OfferAddress& to() const { return to_; }
  const OfferAddress& via() const { return via_; }
  const char* transport() const { return transport_.get(); }
  int64_t transferBandwidth() const { return transferBandwidth_; }

  bool operator==(const RelayedPath& other) const;

 private:
  OfferAddress to_;
  OfferAddress via_;
  plat::String transport_;
  int64_t transferBandwidth_ = -1;
};

}  // namespace hosted
