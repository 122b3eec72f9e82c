#pragma once

// The state cookie a listener (or an association in a simultaneous open)
// hands out in INIT ACK instead of keeping state: 76 bytes of marker, own
// tag, the peer's INIT value, own initial TSN and creation time, sealed
// with HMAC-SHA-256 under a random key that never leaves memory.

#include <cstdint>

#include "plat/MBuf.h"

namespace rdr {
class OutStream;
}

namespace io {

constexpr int kSctpCookieLength = 76;
constexpr int kSctpCookieKeyLength = 64;
// A cookie older than this (100-ns units, 600 s) is stale.
constexpr int64_t kSctpCookieLifetime = 6000000000LL;

using SctpCookieKey = plat::MBuf<uint8_t>;

// 64 random bytes, in a buffer wiped when released.
SctpCookieKey makeCookieKey();

// peerInitChunk: the peer's INIT chunk from its first byte (at least 20
// bytes); its 16-byte value is copied as received. The creation time is
// the monotonic clock now.
void writeStateCookie(rdr::OutStream& out, const SctpCookieKey& key, uint32_t ownTag,
                      const uint8_t* peerInitChunk, uint32_t ownInitialTsn);

struct SctpCookieFields {
  uint32_t ownTag;
  uint32_t peerTag;
  uint32_t peerRwnd;  // as received, not clipped
  uint32_t ownInitialTsn;
  uint32_t peerInitialTsn;
  uint64_t creationTime;
};

// False for a cookie of the wrong length, another tag (unless expectedTag
// is 0), older than the lifetime, without the marker, under an empty key or
// with a wrong seal: no difference is made between stale and forged.
bool readStateCookie(const uint8_t* cookie, int length, const SctpCookieKey& key,
                     uint32_t expectedTag, SctpCookieFields* out);

}  // namespace io
