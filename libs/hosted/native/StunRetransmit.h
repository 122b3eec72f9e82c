#pragma once

#include <cstdint>

namespace hosted {

// The retransmission timing of one transaction: sent with start()'s
// timeout (the parameter "_StunRetransmitTime", 500 ms by default), resent
// at each expiry with backoff()'s doubled one, given up once exhausted().
// Its owner may run many transactions in turn (the Refresh transactions of
// one allocation): each start() begins a new count, so losses of earlier
// transactions never end a later one.
struct StunRetransmit {
  static constexpr int kMaxRetransmissions = 5;

  // A new transaction: the count back to zero, the timeout the parameter's
  // current value, which is returned.
  int32_t start();
  // One more retransmission; the doubled timeout (at most 2147483647 ms).
  int32_t backoff();
  // More than five retransmissions of this transaction.
  bool exhausted() const { return retransmissions > kMaxRetransmissions; }

  int32_t timeout = 0;  // ms
  int32_t retransmissions = 0;
};

}  // namespace hosted
