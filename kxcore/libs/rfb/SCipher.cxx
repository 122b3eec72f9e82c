#include "rfb/SCipher.h"

#include <cstring>

#include "kxauth/SAuthProtoCallback.h"
#include "plat/Exception.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/cipherSuites.h"

namespace rfb {

namespace {

void copyInto(plat::MBuf<uint8_t>& into, std::span<const uint8_t> bytes) {
  into.assign(bytes.data(), int(bytes.size()));
  into.setSecure(true);
}

}  // namespace

SCipher::SCipher(uint32_t suite, SConnection& conn, SecVerifier* verifier)
    : cipherCore(suite, true, this),
      suite_(suite),
      conn_(&conn),
      verifier_(verifier),
      msgIn_(&conn.getInStream()) {
  // The protocol objects of generations 5 and 6 read messages from their
  // framed input.
  if (auto* proto = dynamic_cast<kxauth::SAuthProtoCallback*>(conn.proto())) {
    if (rdr::InStream* in = proto->inStream()) msgIn_ = in;
  }
}

SCipher::~SCipher() = default;

bool SCipher::isEncrypted() const {
  return cipherSuiteKeyBits(suite_) != 0;
}

int SCipher::encryptionBits() const {
  return cipherSuiteKeyBits(suite_);
}

plat::String SCipher::name() const {
  return cipherSuiteName(suite_);
}

const char* SCipher::levelText() const {
  return cipherSuiteLevelText(suite_);
}

void SCipher::startExchange(std::span<const uint8_t> peerRandom,
                            std::span<const uint8_t> ownRandom, const PskHintList&,
                            std::span<const uint8_t> transcript) {
  copyInto(cipherCore.myCookie, ownRandom);
  copyInto(cipherCore.peerCookie, peerRandom);
  copyInto(cipherCore.transcript, transcript);
}

void SCipher::changeIncomingKeys() {}

bool SCipher::processSecExchange() {
  throw plat::ProtocolError("Unexpected SecExchange message");
}

void SCipher::authenticationComplete() {}

void SCipher::unserialize(rdr::InStream& is) {
  cipherCore.unserialize(is);
}

void SCipher::serialize(rdr::OutStream& os) {
  cipherCore.serialize(os);
}

void SCipher::checkIncomingLevel(unsigned level) {
  if (level != cipherCore.inLevel) throw plat::ProtocolError("level not defined");
}

SMsgWriter* SCipher::writer() {
  SProto* proto = conn_->proto();
  return proto ? proto->writer() : nullptr;
}

void SCipher::changeOutgoingKeys() {}

void SCipher::peerDigestVerified(int, const uint8_t*) {}

void SCipher::finishExchange() {
  cipherCore.changeKeys(nullptr);
  if (SProto* proto = conn_->proto()) proto->securityDone();
}

}  // namespace rfb
