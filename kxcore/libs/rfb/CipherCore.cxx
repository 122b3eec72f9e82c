#include "rfb/CipherCore.h"

#include "plat/Exception.h"
#include "plat/String.h"
#include "rdr/InStream.h"

namespace rfb {

CipherCore::~CipherCore() = default;

void CipherCore::peerDigestVerified(const uint8_t*) {}

void CipherCore::badSequence() {
  throw plat::ProtocolError("bad key exchange sequence");
}

void CipherCore::readKeyConfirmation(rdr::InStream& is) {
  if (is.readU8() != 2) throw plat::ProtocolError("digest message required");
  uint8_t received[kDigestBytes];
  is.readFixed(reinterpret_cast<char*>(received), kDigestBytes);
  uint8_t expected[kDigestBytes];
  expectedPeerDigest(expected);
  const bool match = plat::memEqualConstTime(received, expected, kDigestBytes);
  plat::secureZero(expected, sizeof(expected));
  if (!match) throw plat::ProtocolError("security failure (digest mismatch)");
  peerDigestVerified(received);
  changePending_ = false;
}

int CipherCore::processKeyMsg(rdr::InStream& is) {
  const int subtype = is.readU8();
  if (subtype == 1) {
    const int level = is.readU8();
    encryptionChangeMsg(level);
    changePending_ = true;
    return 1;
  }
  if (subtype != 0) throw plat::ProtocolError("invalid subtype");
  const bool hasCookie = is.readU8() != 0;
  const bool change = is.readU8() != 0;
  uint8_t cookie[kCookieBytes];
  if (hasCookie) is.readFixed(reinterpret_cast<char*>(cookie), kCookieBytes);
  changePending_ = change;
  keyExchangeMsg(hasCookie, hasCookie ? cookie : nullptr, change);
  plat::secureZero(cookie, sizeof(cookie));
  return 0;
}

}  // namespace rfb
