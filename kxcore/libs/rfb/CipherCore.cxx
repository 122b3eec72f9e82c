#include "rfb/CipherCore.h"

#include <cstring>

#include "crypto/KeyDerivation.h"
#include "crypto/RandomStream.h"
#include "crypto/RsaKeyHash.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/SMsgWriter.h"
#include "rfb/cipherSuites.h"

namespace rfb {

namespace {

plat::LogSrc vlog("CipherCore");

constexpr uint32_t kCountMax = 0xFFFFFFFFu;

plat::MBuf<uint8_t> secureBuf(int length) {
  plat::MBuf<uint8_t> b(length);
  b.setSecure(true);
  return b;
}

// The label's bytes, then the counter as u32 big-endian.
plat::MBuf<uint8_t> labelWithCounter(const char* label, uint32_t counter) {
  const size_t n = std::strlen(label);
  plat::MBuf<uint8_t> salt = secureBuf(int(n + 4));
  std::memcpy(salt.data(), label, n);
  salt.data()[n] = uint8_t(counter >> 24);
  salt.data()[n + 1] = uint8_t(counter >> 16);
  salt.data()[n + 2] = uint8_t(counter >> 8);
  salt.data()[n + 3] = uint8_t(counter);
  return salt;
}

std::span<const uint8_t> labelBytes(const char* label) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(label), std::strlen(label));
}

std::span<const uint8_t> span(const plat::MBuf<uint8_t>& b) {
  return std::span<const uint8_t>(b.data(), size_t(b.length()));
}

plat::String hexText(const plat::MBuf<uint8_t>& b) {
  return plat::String::adopt(plat::binToHex(b.length(), b.data()));
}

void readBytes(rdr::InStream& is, plat::MBuf<uint8_t>& into, int length) {
  plat::MBuf<uint8_t> bytes = secureBuf(length);
  is.readFixed(reinterpret_cast<char*>(bytes.data()), length);
  into = std::move(bytes);
}

}  // namespace

void CipherCoreCallback::changeOutgoingKeys() {}

void CipherCoreCallback::peerDigestVerified(int, const uint8_t*) {}

CipherCoreCallback::~CipherCoreCallback() = default;

CipherCore::CipherCore(uint32_t suite_, bool isServer_, CipherCoreCallback* callback_)
    : suite(suite_),
      hashBits(cipherSuiteHashBits(suite_)),
      isServer(isServer_),
      callback(callback_),
      myCookie(secureBuf(kCookieBytes)),
      peerCookie(secureBuf(kCookieBytes)),
      myInCookie(secureBuf(kCookieBytes)) {
  inMasterSecret.setSecure(true);
  outMasterSecret.setSecure(true);
  transcript.setSecure(true);
  sessionId.setSecure(true);
}

// Every buffer is marked secure and wipes itself.
CipherCore::~CipherCore() = default;

void CipherCore::deriveSecret(plat::MBuf<uint8_t>& out, int length, std::span<const uint8_t> salt,
                              std::span<const uint8_t> secret, bool useInCookie,
                              bool withSessionId) const {
  const plat::MBuf<uint8_t>& own = useInCookie ? myInCookie : myCookie;
  const plat::MBuf<uint8_t>& client = isServer ? peerCookie : own;
  const plat::MBuf<uint8_t>& server = isServer ? own : peerCookie;
  const int infoLen = client.length() + server.length() + (withSessionId ? sessionId.length() : 0);
  plat::MBuf<uint8_t> info = secureBuf(infoLen);
  uint8_t* p = info.data();
  if (client.length()) std::memcpy(p, client.data(), size_t(client.length()));
  p += client.length();
  if (server.length()) std::memcpy(p, server.data(), size_t(server.length()));
  p += server.length();
  if (withSessionId && sessionId.length()) std::memcpy(p, sessionId.data(), size_t(sessionId.length()));
  out = crypto::hkdf(hashBits, length, salt.data(), salt.size(), secret.data(), secret.size(),
                     info.data(), size_t(info.length()));
  out.setSecure(true);
}

void CipherCore::establishSharedSecret(std::span<const uint8_t> secret,
                                       std::span<const uint8_t> exchangeTranscript) {
  if (!exchangeTranscript.empty()) {
    plat::MBuf<uint8_t> joined = secureBuf(transcript.length() + int(exchangeTranscript.size()));
    if (transcript.length())
      std::memcpy(joined.data(), transcript.data(), size_t(transcript.length()));
    std::memcpy(joined.data() + transcript.length(), exchangeTranscript.data(),
                exchangeTranscript.size());
    transcript = std::move(joined);
  }
  deriveSecret(outMasterSecret, kMasterSecretBytes, labelBytes("RfbMasterSecret"), secret, false,
               false);
  inMasterSecret = outMasterSecret;
  inMasterSecret.setSecure(true);
  deriveSecret(sessionId, kSessionIdBytes, labelBytes("RfbSessionId"), span(outMasterSecret),
               false, false);
  vlog.debug("Established unauthenticated shared secret, session id = %s",
             hexText(sessionId).str());
}

void CipherCore::keyingMaterial(plat::MBuf<uint8_t>& out, int length, bool incoming,
                                bool stream) const {
  // On the server the incoming direction is the client's.
  const bool clientDir = incoming == isServer;
  const char* label = stream ? (clientDir ? "RfbClientKeyingMaterial" : "RfbServerKeyingMaterial")
                             : (clientDir ? "RfbClientDgramKeyingMaterial"
                                          : "RfbServerDgramKeyingMaterial");
  plat::MBuf<uint8_t> salt = labelWithCounter(label, incoming ? inCount : outCount);
  deriveSecret(out, length, span(salt), span(incoming ? inMasterSecret : outMasterSecret),
               incoming, true);
}

void CipherCore::digest(uint8_t out[kDigestBytes], const char* label, uint32_t counter,
                        const plat::MBuf<uint8_t>& secret, bool useInCookie) const {
  const plat::MBuf<uint8_t>& own = useInCookie ? myInCookie : myCookie;
  const plat::MBuf<uint8_t>& client = isServer ? peerCookie : own;
  const plat::MBuf<uint8_t>& server = isServer ? own : peerCookie;
  plat::MBuf<uint8_t> info = secureBuf(client.length() + server.length() + transcript.length());
  uint8_t* p = info.data();
  std::memcpy(p, client.data(), size_t(client.length()));
  p += client.length();
  std::memcpy(p, server.data(), size_t(server.length()));
  p += server.length();
  if (transcript.length()) std::memcpy(p, transcript.data(), size_t(transcript.length()));
  plat::MBuf<uint8_t> salt = labelWithCounter(label, counter);
  plat::MBuf<uint8_t> d =
      crypto::hkdf(hashBits, kDigestBytes, salt.data(), size_t(salt.length()), secret.data(),
                   size_t(secret.length()), info.data(), size_t(info.length()));
  std::memcpy(out, d.data(), kDigestBytes);
}

void CipherCore::makeDigest(uint8_t out[kDigestBytes]) {
  if (initialCookies) {
    vlog.debug("Sending key establishment notification - changing outgoing encryption "
               "(algorithm: %s)",
               cipherSuiteRecordAlgorithm(suite, outLevel).str());
  }
  digest(out, isServer ? "RfbServerDigest" : "RfbClientDigest", outCount, outMasterSecret, false);
}

void CipherCore::checkDigest(rdr::InStream& is, std::span<const uint8_t> peerKey) {
  if (is.readU8() != 2) throw plat::ProtocolError("digest message required");
  uint8_t received[kDigestBytes];
  is.readFixed(reinterpret_cast<char*>(received), kDigestBytes);
  uint8_t expected[kDigestBytes];
  digest(expected, isServer ? "RfbClientDigest" : "RfbServerDigest", inCount, inMasterSecret,
         true);
  transcript.clear();
  const bool match = plat::memEqualConstTime(received, expected, kDigestBytes);
  plat::secureZero(expected, sizeof(expected));
  if (!match) throw plat::ProtocolError("security failure (digest mismatch)");
  callback->peerDigestVerified(kDigestBytes, received);
  if (initialCookies) {
    if (peerKey.empty()) {
      vlog.debug("Established authentication for shared secret, peer id = %s", "<anonymous>");
    } else {
      crypto::RsaKeyHash hash(int(peerKey.size()), peerKey.data());
      vlog.debug("Established authentication for shared secret, peer id = %s", hash.text());
    }
  }
  initialCookies = false;
  changePending = false;
}

void CipherCore::sendKeyExchange(const uint8_t* cookie, bool change) {
  SMsgWriter* w = callback->writer();
  rdr::OutStream* os = w->startMsg(22);
  os->writeU8(0);
  os->writeU8(cookie ? 1 : 0);
  os->writeU8(change ? 1 : 0);
  if (cookie) os->writeBytes(cookie, kCookieBytes);
  w->endMsg(!change);
}

void CipherCore::sendDigest(const uint8_t digest[kDigestBytes], bool flush) {
  SMsgWriter* w = callback->writer();
  rdr::OutStream* os = w->startMsg(22);
  os->writeU8(2);
  os->writeBytes(digest, kDigestBytes);
  w->endMsg(flush);
}

void CipherCore::changeKeys(const uint8_t* cookie) {
  sendKeyExchange(cookie, true);
  callback->changeOutgoingKeys();
  uint8_t d[kDigestBytes];
  makeDigest(d);
  sendDigest(d, true);
}

void CipherCore::setOutLevel(unsigned level) {
  if (outCount == kCountMax) throw plat::ProtocolError("re-key needed");
  outCount++;
  vlog.debug("Sending encryption change notification - changing outgoing encryption "
             "(algorithm: %s)",
             cipherSuiteRecordAlgorithm(suite, level).str());
  outLevel = level;
  SMsgWriter* w = callback->writer();
  rdr::OutStream* os = w->startMsg(22);
  os->writeU8(1);
  os->writeU8(uint8_t(level));
  w->endMsg(false);
  callback->changeOutgoingKeys();
  uint8_t d[kDigestBytes];
  makeDigest(d);
  sendDigest(d, false);
}

void CipherCore::newCookie() {
  crypto::RandomStream random;
  random.readFixed(reinterpret_cast<char*>(myCookie.data()), kCookieBytes);
}

void CipherCore::initiateRenegotiation() {
  PLAT_ASSERT(!inKeyNegotiation());
  vlog.debug("Initiating key renegotiation");
  newCookie();
  rekeyState = SENT_REQUEST;
  sendKeyExchange(myCookie.data(), false);
}

void CipherCore::newOutMasterSecret() {
  plat::MBuf<uint8_t> old = outMasterSecret;
  old.setSecure(true);
  deriveSecret(outMasterSecret, kMasterSecretBytes, labelBytes("RfbMasterSecret"), span(old),
               false, true);
  outCount = 0;
}

void CipherCore::newInMasterSecret() {
  plat::MBuf<uint8_t> old = inMasterSecret;
  old.setSecure(true);
  deriveSecret(inMasterSecret, kMasterSecretBytes, labelBytes("RfbMasterSecret"), span(old), true,
               true);
  inCount = 0;
}

int CipherCore::processKeyMsg(rdr::InStream& is) {
  const int subtype = is.readU8();
  if (subtype == 1) {
    const unsigned level = is.readU8();
    setInLevel(level);
    changePending = true;
    return 1;
  }
  if (subtype != 0) throw plat::ProtocolError("invalid subtype");
  const bool hasCookie = is.readU8() != 0;
  const bool change = is.readU8() != 0;
  uint8_t cookie[kCookieBytes];
  if (hasCookie) is.readFixed(reinterpret_cast<char*>(cookie), kCookieBytes);
  // The whole message is read: nothing above throws for want of input now.
  changePending = change;
  if (hasCookie) std::memcpy(peerCookie.data(), cookie, kCookieBytes);
  plat::secureZero(cookie, sizeof(cookie));
  const auto badSequence = [] { throw plat::ProtocolError("bad key exchange sequence"); };

  if (initialCookies) {
    if (hasCookie || rekeyState != SENT_NF2_OR_LF || !change) badSequence();
    myInCookie = myCookie;
    myInCookie.setSecure(true);
    vlog.debug("Received key establishment notification - changing incoming encryption "
               "(algorithm: %s)",
               cipherSuiteRecordAlgorithm(suite, inLevel).str());
    rekeyState = IDLE;
    return 0;
  }
  if (!hasCookie) {
    if (rekeyState != SENT_NF2_OR_LF || !change) badSequence();
    myInCookie = myCookie;
    myInCookie.setSecure(true);
    vlog.debug("Received key renegotiation request 2/2 - changing incoming keys");
    newInMasterSecret();
    rekeyState = IDLE;
    return 0;
  }
  switch (rekeyState) {
    case IDLE:
      if (change) badSequence();
      vlog.debug("Received key renegotiation request 1/2");
      newCookie();
      newOutMasterSecret();
      changeKeys(myCookie.data());
      rekeyState = SENT_NF2_OR_LF;
      return 0;
    case SENT_REQUEST:
      if (change) {
        vlog.debug("Received key renegotiation response - changing incoming keys");
        myInCookie = myCookie;
        myInCookie.setSecure(true);
        newOutMasterSecret();
        newInMasterSecret();
        changeKeys(nullptr);
        rekeyState = IDLE;
      } else {
        vlog.debug("Received key renegotiation request 1/2 [simultaneous request]");
        newOutMasterSecret();
        changeKeys(nullptr);
        rekeyState = SENT_NF2_OR_LF;
      }
      return 0;
    default:
      badSequence();
  }
  return 0;
}

void CipherCore::setInLevel(unsigned level) {
  if (initialCookies) throw plat::ProtocolError("cipher not established");
  callback->checkIncomingLevel(level);
  if (inCount == kCountMax) throw plat::ProtocolError("re-key needed");
  inCount++;
  if (level == inLevel) {
    vlog.debug("Received key refresh notification - changing incoming keys");
  } else {
    vlog.debug("Received encryption change notification - changing incoming encryption "
               "(algorithm: %s)",
               cipherSuiteRecordAlgorithm(suite, level).str());
  }
  inLevel = level;
}

void CipherCore::serialize(rdr::OutStream& os) const {
  PLAT_ASSERT(!initialCookies);
  const auto fixed = [&os](const plat::MBuf<uint8_t>& b, int length) {
    // A buffer never established travels as zeros.
    for (int i = 0; i < length; i++)
      os.writeU8(i < b.length() ? b.data()[i] : 0);
  };
  fixed(myCookie, kCookieBytes);
  fixed(peerCookie, kCookieBytes);
  fixed(myInCookie, kCookieBytes);
  os.writeU8(changePending ? 1 : 0);
  os.writeU8(uint8_t(rekeyState));
  fixed(inMasterSecret, kMasterSecretBytes);
  fixed(outMasterSecret, kMasterSecretBytes);
  os.writeU8(uint8_t(inLevel));
  os.writeU8(uint8_t(outLevel));
  os.writeU32(inCount);
  os.writeU32(outCount);
  fixed(sessionId, kSessionIdBytes);
}

void CipherCore::unserialize(rdr::InStream& is) {
  plat::MBuf<uint8_t> mine, peer, mineIn, in, out, id;
  readBytes(is, mine, kCookieBytes);
  readBytes(is, peer, kCookieBytes);
  readBytes(is, mineIn, kCookieBytes);
  const bool pending = is.readU8() != 0;
  const int state = is.readU8();
  if (state > SENT_NF2_OR_LF) throw plat::Exception("Bad key renegotiation state");
  readBytes(is, in, kMasterSecretBytes);
  readBytes(is, out, kMasterSecretBytes);
  const unsigned inLvl = is.readU8();
  const unsigned outLvl = is.readU8();
  const uint32_t inCnt = is.readU32();
  const uint32_t outCnt = is.readU32();
  readBytes(is, id, kSessionIdBytes);
  initialCookies = false;
  myCookie = std::move(mine);
  peerCookie = std::move(peer);
  myInCookie = std::move(mineIn);
  changePending = pending;
  rekeyState = state;
  inMasterSecret = std::move(in);
  outMasterSecret = std::move(out);
  inLevel = inLvl;
  outLevel = outLvl;
  inCount = inCnt;
  outCount = outCnt;
  sessionId = std::move(id);
  transcript.clear();
}

}  // namespace rfb
