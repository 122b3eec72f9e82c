#pragma once

// The connection that a viewer makes through the cloud rendezvous. It has no
// socket address of its own that tells who is connected, so it is named from
// principal names and display names, and numbered so that several
// connections of one viewer to this server can be told apart.

#include "plat/String.h"

namespace hosted {

class HostedIo {
 public:
  // With a label: a numeric IPv4 or IPv6 address in its numeric form (no
  // name lookup), else "[%s]" with the label percent-escaped. Without one:
  // "[zelcloud:%s]" with the escaped principal. Then ":%d" when number > 0.
  static plat::String makeEndpointName(const char* principal, const char* label, int number);
  static plat::String labelEndpointName(const char* label) {
    return makeEndpointName(nullptr, label, -1);
  }
  static plat::String firstLabelEndpointName(const char* label) {
    return makeEndpointName(nullptr, label, 1);
  }

  // The process-wide numbering of connections between the same two display
  // texts (null equals null): the smallest number from 1 that the pair has
  // not in use. Unlocked: the cloud rendezvous and its connections live on
  // the main thread's loop.
  static int registerEndpointPair(const char* peer, const char* own);
  // Gives back the first entry equal in all three; one that is not there
  // (a connection that never had a peer gives (null, null, -1)) changes
  // nothing.
  static void unregisterEndpointPair(const char* peer, const char* own, int number);
};

}  // namespace hosted
