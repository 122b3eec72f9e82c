/*
 * Carries out a key exchange with a fixed secret and then puts HMAC streams over the connection's
 * own. processSecExchange feeds the secret to cipherCore, and the two change methods draw their
 * keys from that core, so they depend on the exchange having run. The first switch in a direction
 * installs a stream and later ones only give it a new key. Serialization carries the base state
 * first and then whichever streams exist.
 */
#include "TestCipher.h"

#include <cstring>
#include <string>

#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/PskHint.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"

namespace rfbtest {

namespace {

const unsigned char kZeroCounter[16] = {};

}  // namespace

const uint8_t TestCipher::kSharedSecret[kSecretBytes] = {
    0x7a, 0x65, 0x6c, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x73, 0x68, 0x61, 0x72, 0x65, 0x64, 0x20,
    0x73, 0x65, 0x63, 0x72, 0x65, 0x74, 0x20, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};

TestCipher::TestCipher(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier)
    : SCipher(suite, conn, verifier) {}

TestCipher::~TestCipher() = default;

void TestCipher::startExchange(std::span<const uint8_t> peerRandom,
                               std::span<const uint8_t> ownRandom, const rfb::PskHintList& hints,
                               std::span<const uint8_t> transcript) {
  SCipher::startExchange(peerRandom, ownRandom, hints, transcript);
  hintsSeen = int(hints.size());
}

bool TestCipher::processSecExchange() {
  std::string text = msgIn().readStdString8();
  if (text != kExchangeText) throw plat::ProtocolError("bad test key exchange");
  // The text that was just checked also serves as the transcript, so both ends must use exactly
  // the same bytes.
  cipherCore.establishSharedSecret(
      std::span<const uint8_t>(kSharedSecret, kSecretBytes),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  finishExchange();
  return true;
}

void TestCipher::changeOutgoingKeys() {
  rfb::SConnection& conn = connection();
  // What is written so far leaves under the old keys.
  writer()->getOutStream()->flush();
  plat::MBuf<uint8_t> key;
  // The third argument tells the directions apart: false here, true in changeIncomingKeys.
  cipherCore.keyingMaterial(key, kKeyBytes, false, true);
  const plat::MBuf<unsigned char>& k = key;
  // The stream is wrapped only once. After that the connection's output is out_ itself, and
  // wrapping again would put one record layer on top of another. The key is set before
  // setOutStream, so nothing can be written through an unkeyed stream.
  if (!out_) {
    out_ = std::make_unique<crypto::HmacShaOutStream>(&conn.getOutStream(), 256, 0);
    out_->setKey(k, kZeroCounter);
    conn.setOutStream(out_.get());
  } else {
    out_->setKey(k, kZeroCounter);
  }
  outSwitches++;
}

void TestCipher::changeIncomingKeys() {
  rfb::SConnection& conn = connection();
  plat::MBuf<uint8_t> key;
  cipherCore.keyingMaterial(key, kKeyBytes, true, true);
  const plat::MBuf<unsigned char>& k = key;
  if (!in_) {
    in_ = std::make_unique<crypto::HmacShaInStream>(&conn.getInStream(), 256, 0);
    in_->setKey(k, kZeroCounter);
    conn.setInStream(in_.get());
  } else {
    in_->setKey(k, kZeroCounter);
  }
  inSwitches++;
}

// The span points into the core's cookie and copies nothing, so it must not be kept beyond the
// cookie's life.
std::span<const uint8_t> TestCipher::bindingData() const {
  return std::span<const uint8_t>(cipherCore.myCookie.data(), size_t(cipherCore.myCookie.length()));
}

void TestCipher::serialize(rdr::OutStream& os) {
  SCipher::serialize(os);
  // A presence byte goes before each stream, input first; unserialize depends on this order.
  os.writeU8(in_ ? 1 : 0);
  if (in_) in_->serialize(os);
  os.writeU8(out_ ? 1 : 0);
  if (out_) out_->serialize(os);
}

void TestCipher::unserialize(rdr::InStream& is) {
  SCipher::unserialize(is);
  rfb::SConnection& conn = connection();
  if (is.readU8()) {
    // The new stream wraps the connection's present one, so the connection must have its raw
    // streams before this runs.
    in_ = std::make_unique<crypto::HmacShaInStream>(&conn.getInStream(), 256, 0);
    in_->unserialize(is);
    conn.setInStream(in_.get());
  }
  if (is.readU8()) {
    out_ = std::make_unique<crypto::HmacShaOutStream>(&conn.getOutStream(), 256, 0);
    out_->unserialize(is);
    conn.setOutStream(out_.get());
  }
}

}  // namespace rfbtest
