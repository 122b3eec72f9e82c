#include "hosted/native/StunRetransmit.h"

#include <climits>

#include "plat/ConfigParameter.h"

namespace hosted {

namespace {

plat::IntParameter retransmitTime("_StunRetransmitTime", "Initial STUN retransmit time (ms)", 500,
                                  false, nullptr, 1, INT_MAX);

}  // namespace

int32_t StunRetransmit::start() {
  timeout = retransmitTime.getValue();
  retransmissions = 0;
  return timeout;
}

int32_t StunRetransmit::backoff() {
  // The parameter reaches INT_MAX: doubling saturates rather than overflows.
  timeout = timeout > INT32_MAX / 2 ? INT32_MAX : timeout * 2;
  if (retransmissions < INT32_MAX) retransmissions++;
  return timeout;
}

}  // namespace hosted
