#include "TestCipher.h"

#include <cstring>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/CipherParams.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"

namespace rfbtest {

namespace {

const unsigned char kZeroCounter[16] = {};

}  // namespace

// TestCipherCore

TestCipherCore::TestCipherCore(TestCipher& cipher) : cipher_(cipher) {}

void TestCipherCore::sendKeyExchange(const uint8_t* cookie, bool change) {
  rfb::SMsgWriter* w = cipher_.writer();
  rdr::OutStream* os = w->startMsg(22);
  os->writeU8(0);
  os->writeU8(cookie ? 1 : 0);
  os->writeU8(change ? 1 : 0);
  if (cookie) os->writeBytes(cookie, kCookieBytes);
  w->endMsg(!change);
}

void TestCipherCore::changeKeys(const uint8_t* cookie) {
  sendKeyExchange(cookie, true);
  cipher_.changeOutgoingKeys();
  uint8_t digest[kDigestBytes];
  keys.digest(keys.outDir(), digest);
  rfb::SMsgWriter* w = cipher_.writer();
  rdr::OutStream* os = w->startMsg(22);
  os->writeU8(2);
  os->writeBytes(digest, kDigestBytes);
  w->endMsg(true);
}

void TestCipherCore::establish() {
  keys.renew(keys.outDir());
  changeKeys(nullptr);
}

void TestCipherCore::initiateRenegotiation() {
  PLAT_ASSERT(!inKeyNegotiation());
  renegotiationsStarted++;
  keys.newOwnCookie();
  rekeyState = kSentRequest;
  sendKeyExchange(keys.ownCookie(), false);
}

void TestCipherCore::expectedPeerDigest(uint8_t digest[kDigestBytes]) {
  keys.digest(keys.inDir(), digest);
}

void TestCipherCore::peerDigestVerified(const uint8_t*) {
  initial = false;
}

void TestCipherCore::keyExchangeMsg(bool hasCookie, const uint8_t* cookie, bool change) {
  if (initial) {
    if (hasCookie || rekeyState != kWaitingPeerSwitch || !change) badSequence();
    keys.renew(keys.inDir());
    rekeyState = kIdle;
    return;
  }
  if (!hasCookie) {
    if (rekeyState != kWaitingPeerSwitch || !change) badSequence();
    keys.renew(keys.inDir());
    rekeyState = kIdle;
    return;
  }
  keys.setPeerCookie(cookie);
  switch (rekeyState) {
    case kIdle:
      // The viewer asks for new keys.
      if (change) badSequence();
      keys.newOwnCookie();
      keys.renew(keys.outDir());
      changeKeys(keys.ownCookie());
      rekeyState = kWaitingPeerSwitch;
      return;
    case kSentRequest:
      if (change) {
        // The viewer's answer to our request.
        keys.renew(keys.inDir());
        keys.renew(keys.outDir());
        changeKeys(nullptr);
        rekeyState = kIdle;
      } else {
        // Both asked at once.
        keys.renew(keys.outDir());
        changeKeys(nullptr);
        rekeyState = kWaitingPeerSwitch;
      }
      return;
    default:
      badSequence();
  }
}

void TestCipherCore::encryptionChangeMsg(int level) {
  if (!acceptLevelChange || level != 1) throw plat::ProtocolError("level not defined");
}

void TestCipherCore::serialize(rdr::OutStream& os) {
  PLAT_ASSERT(!initial);
  keys.serialize(os);
  os.writeU8(uint8_t(rekeyState));
  os.writeU8(digestExpected() ? 1 : 0);
}

void TestCipherCore::unserialize(rdr::InStream& is) {
  keys.unserialize(is);
  rekeyState = is.readU8();
  setChangePending(is.readU8() != 0);
  initial = false;
}

// TestCipher

TestCipher::TestCipher(uint32_t suite, rfb::SConnection& conn, Verifier* verifier)
    : SCipher(suite, conn, verifier), core_(*this) {}

TestCipher::~TestCipher() = default;

bool TestCipher::startExchange(std::span<const uint8_t> clientRandom,
                               std::span<const uint8_t> serverRandom,
                               const rfb::CipherParams& params,
                               std::span<const uint8_t> transcript) {
  SCipher::startExchange(clientRandom, serverRandom, params, transcript);
  paramsSeen = int(params.size());
  core_.keys.start(clientRandom, serverRandom, transcript);
  return true;
}

bool TestCipher::processSecExchange() {
  std::string text = msgIn().readStdString8();
  if (text != kExchangeText) throw plat::ProtocolError("bad test key exchange");
  core_.establish();
  keysSet();
  return true;
}

void TestCipher::changeOutgoingKeys() {
  rfb::SConnection& conn = connection();
  // What is written so far leaves under the old keys.
  writer()->getOutStream()->flush();
  if (!out_) {
    rawOut_ = &conn.getOutStream();
    out_ = std::make_unique<crypto::HmacShaOutStream>(rawOut_, 256, 0);
    out_->setKey(core_.keys.key(core_.keys.outDir()), kZeroCounter);
    conn.setOutStream(out_.get());
  } else {
    out_->setKey(core_.keys.key(core_.keys.outDir()), kZeroCounter);
  }
  outSwitches++;
}

void TestCipher::changeIncomingKeys() {
  rfb::SConnection& conn = connection();
  if (!in_) {
    rawIn_ = &conn.getInStream();
    in_ = std::make_unique<crypto::HmacShaInStream>(rawIn_, 256, 0);
    in_->setKey(core_.keys.key(core_.keys.inDir()), kZeroCounter);
    conn.setInStream(in_.get());
  } else {
    in_->setKey(core_.keys.key(core_.keys.inDir()), kZeroCounter);
  }
  inSwitches++;
}

std::span<const uint8_t> TestCipher::bindingData() const {
  return std::span<const uint8_t>(core_.keys.ownCookie(), TestCipherKeys::kCookieBytes);
}

void TestCipher::serialize(rdr::OutStream& os) {
  core_.serialize(os);
  os.writeU8(in_ ? 1 : 0);
  if (in_) in_->serialize(os);
  os.writeU8(out_ ? 1 : 0);
  if (out_) out_->serialize(os);
}

void TestCipher::unserialize(rdr::InStream& is) {
  core_.unserialize(is);
  rfb::SConnection& conn = connection();
  if (is.readU8()) {
    rawIn_ = &conn.getInStream();
    in_ = std::make_unique<crypto::HmacShaInStream>(rawIn_, 256, 0);
    in_->unserialize(is);
    conn.setInStream(in_.get());
  }
  if (is.readU8()) {
    rawOut_ = &conn.getOutStream();
    out_ = std::make_unique<crypto::HmacShaOutStream>(rawOut_, 256, 0);
    out_->unserialize(is);
    conn.setOutStream(out_.get());
  }
}

}  // namespace rfbtest
