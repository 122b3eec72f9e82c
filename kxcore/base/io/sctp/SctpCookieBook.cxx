/*
 * Derives a key for each peer endpoint and remembers used cookies by the first 16 bytes of their
 * seal, with used_ for the lookup and order_ for expiry by age or number.
 */
#include "io/sctp/SctpCookieBook.h"

#include <cstring>

#include "crypto/Hmac.h"
#include "plat/TimerClock.h"

namespace io {

namespace {

// The seal's first half names a cookie: bytes 44 on are its HMAC.
constexpr int kSealOffset = 44;

}  // namespace

SctpCookieBook::SctpCookieBook() : key_(makeCookieKey()) {}

SctpCookieKey SctpCookieBook::peerKey(const char* peerEndpoint) const {
  SctpCookieKey key(32);
  crypto::Hmac hmac(256, key_.data(), size_t(key_.length()));
  const char* text = peerEndpoint ? peerEndpoint : "";
  hmac.update(reinterpret_cast<const uint8_t*>(text), strlen(text));
  hmac.finish(key.data(), size_t(key.length()));
  return key;
}

void SctpCookieBook::expire() {
  const int64_t now = plat::TimerClock::mono();
  // Entries are appended in clock order, so the loop can stop at the first one that is young
  // enough.
  while (!order_.empty() &&
         (order_.size() > kMaxUsed || now - order_.front().first > kSctpCookieLifetime)) {
    used_.erase(order_.front().second);
    order_.pop_front();
  }
}

bool SctpCookieBook::used(const uint8_t* cookie) {
  expire();
  Seal s;
  std::memcpy(s.data(), cookie + kSealOffset, s.size());
  return used_.count(s) != 0;
}

void SctpCookieBook::markUsed(const uint8_t* cookie) {
  Seal s;
  std::memcpy(s.data(), cookie + kSealOffset, s.size());
  // A repeated mark keeps the first entry and its time, so used_ and order_ hold the same seals.
  if (!used_.insert(s).second) return;
  order_.emplace_back(plat::TimerClock::mono(), s);
  expire();
}

}  // namespace io
