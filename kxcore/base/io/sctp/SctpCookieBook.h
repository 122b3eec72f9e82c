#pragma once

// What the transport listeners of one listening socket share, kept as long
// as the socket: the key from which each peer's cookie key is derived, and
// the cookies already used. A peer without an association is dropped after
// a few seconds, so both must outlive the listener that answered its INIT.
//
// A cookie is sealed under a key bound to the peer's address and port, so
// it is good only from where the INIT came; and it makes one association at
// most, however often it is echoed and from whichever SCTP port.

#include <array>
#include <cstdint>
#include <deque>
#include <set>

#include "io/sctp/SctpCookie.h"

namespace io {

class SctpCookieBook {
 public:
  // Cookies remembered at most; past it the oldest is forgotten (a peer
  // could then reuse its own cookie, never another's).
  static constexpr size_t kMaxUsed = 65536;

  SctpCookieBook();
  SctpCookieBook(const SctpCookieBook&) = delete;
  SctpCookieBook& operator=(const SctpCookieBook&) = delete;

  // The key for the cookies of the peer at this endpoint (its numeric
  // address and port): HMAC-SHA-256 of the text under the book's key.
  SctpCookieKey peerKey(const char* peerEndpoint) const;

  // Whether this cookie (a valid one, kSctpCookieLength bytes) has made an
  // association already.
  bool used(const uint8_t* cookie);
  // Records that it has; kept for the cookie lifetime.
  void markUsed(const uint8_t* cookie);
  size_t usedCount() const { return used_.size(); }

 private:
  using Seal = std::array<uint8_t, 16>;
  void expire();

  SctpCookieKey key_;
  std::set<Seal> used_;
  std::deque<std::pair<int64_t, Seal>> order_;  // when each was used, oldest first
};

}  // namespace io
