/*
 * Builds and checks the sealed record that lets an INIT be answered without stored state.
 * writeStateCookie packs the fields big-endian at fixed offsets and appends a MAC over the first
 * 44 bytes. readStateCookie makes the cheap tests first, then recomputes the MAC, and fills its
 * output only when all of them pass. Both rely on the same layout: marker at 0, own tag at 12,
 * peer's INIT value at 16, own initial TSN at 32, time at 36, MAC at 44.
 */
#include "io/sctp/SctpCookie.h"

#include <cstring>

#include "crypto/Hmac.h"
#include "crypto/RandomStream.h"
#include "plat/String.h"
#include "plat/TimerClock.h"
#include "rdr/OutStream.h"

namespace io {

namespace {

constexpr int kSealedLength = 44;
constexpr int kMacLength = 32;
const uint8_t kMarker[12] = {'z', 'e', 'l', '-', 's', 'c', 't', 'p', 'c', 'k', 'v', '1'};

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void seal(const SctpCookieKey& key, const uint8_t* sealed, uint8_t* mac) {
  crypto::Hmac hmac(256, key.data(), size_t(key.length()));
  hmac.update(sealed, kSealedLength);
  hmac.finish(mac, kMacLength);
}

}  // namespace

SctpCookieKey makeCookieKey() {
  SctpCookieKey key(kSctpCookieKeyLength);
  crypto::RandomStream random;
  const void* bytes = random.readBytes(key.data(), key.length());
  // readBytes may return a pointer to other memory than the buffer it was given; the key is then
  // copied in.
  if (bytes != key.data()) std::memcpy(key.data(), bytes, size_t(key.length()));
  return key;
}

void writeStateCookie(rdr::OutStream& out, const SctpCookieKey& key, uint32_t ownTag,
                      const uint8_t* peerInitChunk, uint32_t ownInitialTsn) {
  uint8_t cookie[kSctpCookieLength];
  std::memcpy(cookie, kMarker, sizeof(kMarker));
  put32(cookie + 12, ownTag);
  // Skips the 4-byte chunk header, so the peer's tag lands at 16, its window at 20 and its initial
  // TSN at 28, where readStateCookie looks for them.
  std::memcpy(cookie + 16, peerInitChunk + 4, 16);
  put32(cookie + 32, ownInitialTsn);
  const uint64_t now = uint64_t(plat::TimerClock::mono());
  for (int i = 0; i < 8; i++)
    cookie[36 + i] = uint8_t(now >> (56 - 8 * i));
  seal(key, cookie, cookie + kSealedLength);
  out.writeBytes(cookie, kSctpCookieLength);
}

bool readStateCookie(const uint8_t* cookie, int length, const SctpCookieKey& key,
                     uint32_t expectedTag, SctpCookieFields* out) {
  if (length != kSctpCookieLength) return false;
  const uint32_t tag = get32(cookie + 12);
  if (expectedTag != 0 && expectedTag != tag) return false;
  uint64_t created = 0;
  for (int i = 0; i < 8; i++)
    created = created << 8 | cookie[36 + i];
  // Compared without adding to the cookie's time, which comes from the
  // wire and may be anything; a cookie from the future passes.
  const int64_t now = plat::TimerClock::mono();
  // While the clock is still within one lifetime of zero, the difference would be negative and
  // huge once unsigned, so no cookie counts as stale then.
  if (now > kSctpCookieLifetime && created < uint64_t(now - kSctpCookieLifetime)) return false;
  if (std::memcmp(cookie, kMarker, sizeof(kMarker)) != 0) return false;
  if (key.empty()) return false;
  uint8_t mac[kMacLength];
  seal(key, cookie, mac);
  const bool sealed = plat::memEqualConstTime(mac, cookie + kSealedLength, kMacLength);
  plat::secureZero(mac, sizeof(mac));
  if (!sealed) return false;
  out->ownTag = tag;
  out->peerTag = get32(cookie + 16);
  out->peerRwnd = get32(cookie + 20);
  out->ownInitialTsn = get32(cookie + 32);
  out->peerInitialTsn = get32(cookie + 28);
  out->creationTime = created;
  return true;
}

}  // namespace io
