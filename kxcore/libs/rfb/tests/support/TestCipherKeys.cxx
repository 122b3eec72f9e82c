/*
 * Derives a key and a digest per direction by hashing the direction, its generation and both
 * cookies. Cookies set by start, newOwnCookie or setPeerCookie are only staged; renew copies them
 * into one direction, and key and digest read that copy. Two ends agree only if they renew a
 * direction equally often and with the same cookies in place.
 */
#include "TestCipherKeys.h"

#include <cstring>

#include "crypto/RandomStream.h"
#include "crypto/Sha.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace rfbtest {

namespace {

const char kSecret[] = "zel test cipher suite secret";

void addU32(crypto::Sha& sha, uint32_t v) {
  // The high byte goes first, so 1 is hashed as 0, 0, 0, 1 whatever the host's byte order.
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  sha.update(4, b);
}

}  // namespace

TestCipherKeys::TestCipherKeys(bool isServer) : isServer_(isServer) {}

void TestCipherKeys::start(std::span<const uint8_t> clientRandom,
                           std::span<const uint8_t> serverRandom,
                           std::span<const uint8_t> transcript) {
  std::span<const uint8_t> own = isServer_ ? serverRandom : clientRandom;
  std::span<const uint8_t> peer = isServer_ ? clientRandom : serverRandom;
  // A random longer than 32 bytes is cut; a shorter one, say 16 bytes, replaces only the first 16
  // and leaves the rest of the cookie as it was.
  std::memcpy(own_, own.data(), std::min(own.size(), size_t(kCookieBytes)));
  std::memcpy(peer_, peer.data(), std::min(peer.size(), size_t(kCookieBytes)));
  transcript_.assign(transcript.begin(), transcript.end());
}

void TestCipherKeys::newOwnCookie() {
  crypto::RandomStream random;
  random.readFixed(reinterpret_cast<char*>(own_), kCookieBytes);
}

void TestCipherKeys::setPeerCookie(const uint8_t* cookie) {
  std::memcpy(peer_, cookie, kCookieBytes);
}

void TestCipherKeys::renew(Dir d) {
  DirKeys& k = dirs_[d];
  // Generations start at 0, so the first renewal makes 1, the value for which digest adds the
  // transcript.
  k.generation++;
  std::memcpy(k.clientCookie, clientCookie(), kCookieBytes);
  std::memcpy(k.serverCookie, serverCookie(), kCookieBytes);
}

plat::MBuf<unsigned char> TestCipherKeys::key(Dir d) const {
  const DirKeys& k = dirs_[d];
  crypto::Sha sha(512);
  // sizeof counts the terminating zero, so 29 bytes are hashed for the 28 characters.
  sha.update(sizeof(kSecret), kSecret);
  addU32(sha, uint32_t(d));
  addU32(sha, k.generation);
  sha.update(kCookieBytes, k.clientCookie);
  sha.update(kCookieBytes, k.serverCookie);
  plat::MBuf<unsigned char> out(kKeyBytes);
  // SHA-512 yields 64 bytes, which is exactly kKeyBytes.
  sha.final(out.data(), size_t(out.length()));
  return out;
}

void TestCipherKeys::digest(Dir d, uint8_t out[kDigestBytes]) const {
  const DirKeys& k = dirs_[d];
  crypto::Sha sha(256);
  sha.update(6, "digest");
  addU32(sha, uint32_t(d));
  addU32(sha, k.generation);
  sha.update(kCookieBytes, k.clientCookie);
  sha.update(kCookieBytes, k.serverCookie);
  if (k.generation == 1) sha.update(transcript_.size(), transcript_.data());
  sha.final(out, kDigestBytes);
}

// The role is not written, so the object that reads this back must have been constructed with the
// same isServer value.
void TestCipherKeys::serialize(rdr::OutStream& os) const {
  os.writeBytes(own_, kCookieBytes);
  os.writeBytes(peer_, kCookieBytes);
  for (const DirKeys& k : dirs_) {
    os.writeU32(k.generation);
    os.writeBytes(k.clientCookie, kCookieBytes);
    os.writeBytes(k.serverCookie, kCookieBytes);
  }
  os.writeU32(uint32_t(transcript_.size()));
  os.writeBytes(transcript_.data(), int(transcript_.size()));
}

void TestCipherKeys::unserialize(rdr::InStream& is) {
  is.readFixed(reinterpret_cast<char*>(own_), kCookieBytes);
  is.readFixed(reinterpret_cast<char*>(peer_), kCookieBytes);
  for (DirKeys& k : dirs_) {
    k.generation = is.readU32();
    is.readFixed(reinterpret_cast<char*>(k.clientCookie), kCookieBytes);
    is.readFixed(reinterpret_cast<char*>(k.serverCookie), kCookieBytes);
  }
  uint32_t n = is.readU32();
  transcript_.resize(n);
  if (n > 0) is.readFixed(reinterpret_cast<char*>(transcript_.data()), int(n));
}

}  // namespace rfbtest
