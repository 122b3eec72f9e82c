#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfbtest {

// The key schedule of the test cipher suite, shared by the server's test
// cipher and the test viewer so that both derive the same keys: a fixed
// secret, the two cookies and a generation per direction. Nothing here is
// secure; it only makes every key and digest depend on what a real key
// schedule depends on.
class TestCipherKeys {
 public:
  enum Dir { kClientToServer = 0, kServerToClient = 1 };
  static constexpr int kCookieBytes = 32;
  static constexpr int kDigestBytes = 32;
  // HMAC-SHA-256 keys are one hash block.
  static constexpr int kKeyBytes = 64;

  explicit TestCipherKeys(bool isServer);

  // Cookies from the randoms of message 21, and the negotiation transcript
  // (which only the first digest of each direction covers).
  void start(std::span<const uint8_t> clientRandom, std::span<const uint8_t> serverRandom,
             std::span<const uint8_t> transcript);
  // A fresh random own cookie.
  void newOwnCookie();
  void setPeerCookie(const uint8_t* cookie);
  // The next generation of a direction's keys, from the cookies now.
  void renew(Dir d);

  plat::MBuf<unsigned char> key(Dir d) const;
  void digest(Dir d, uint8_t out[kDigestBytes]) const;
  uint32_t generation(Dir d) const { return dirs_[d].generation; }
  Dir outDir() const { return isServer_ ? kServerToClient : kClientToServer; }
  Dir inDir() const { return isServer_ ? kClientToServer : kServerToClient; }
  const uint8_t* ownCookie() const { return own_; }

  void serialize(rdr::OutStream& os) const;
  void unserialize(rdr::InStream& is);

 private:
  struct DirKeys {
    uint32_t generation = 0;
    uint8_t clientCookie[kCookieBytes] = {};
    uint8_t serverCookie[kCookieBytes] = {};
  };
  const uint8_t* clientCookie() const { return isServer_ ? peer_ : own_; }
  const uint8_t* serverCookie() const { return isServer_ ? own_ : peer_; }

  bool isServer_;
  uint8_t own_[kCookieBytes] = {};
  uint8_t peer_[kCookieBytes] = {};
  DirKeys dirs_[2];
  std::vector<uint8_t> transcript_;
};

}  // namespace rfbtest
