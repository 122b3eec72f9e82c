#include "rfb/SCipher.h"

#include "kxauth/SAuthProtoCallback.h"
#include "plat/Exception.h"
#include "rfb/CipherCore.h"
#include "rfb/SConnection.h"
#include "rfb/SMsgWriter.h"
#include "rfb/SProto.h"
#include "rfb/cipherSuites.h"

namespace rfb {

namespace {

plat::MBuf<uint8_t> secureCopy(std::span<const uint8_t> bytes) {
  plat::MBuf<uint8_t> copy;
  copy.setSecure(true);
  copy.assign(bytes.data(), int(bytes.size()));
  return copy;
}

}  // namespace

SCipher::Verifier::~Verifier() = default;

SCipher::SCipher(uint32_t suite, SConnection& conn, Verifier* verifier)
    : suite_(suite), conn_(&conn), verifier_(verifier), msgIn_(&conn.getInStream()) {
  // The protocol objects of generations 5 and 6 read messages from their
  // framed input.
  if (auto* proto = dynamic_cast<kxauth::SAuthProtoCallback*>(conn.proto())) {
    if (rdr::InStream* in = proto->inStream()) msgIn_ = in;
  }
  clientRandom_.setSecure(true);
  serverRandom_.setSecure(true);
  transcript_.setSecure(true);
}

SCipher::~SCipher() = default;

plat::String SCipher::name() const {
  return cipherSuiteName(suite_);
}

bool SCipher::startExchange(std::span<const uint8_t> clientRandom,
                            std::span<const uint8_t> serverRandom, const CipherParams&,
                            std::span<const uint8_t> transcript) {
  clientRandom_ = secureCopy(clientRandom);
  serverRandom_ = secureCopy(serverRandom);
  transcript_ = secureCopy(transcript);
  return true;
}

bool SCipher::processSecExchange() {
  throw plat::ProtocolError("Unexpected SecExchange message");
}

void SCipher::changeIncomingKeys() {}

void SCipher::authenticationComplete() {}

void SCipher::unserialize(rdr::InStream& is) {
  core().unserialize(is);
}

void SCipher::serialize(rdr::OutStream& os) {
  core().serialize(os);
}

SMsgWriter* SCipher::writer() {
  SProto* proto = conn_->proto();
  return proto ? proto->writer() : nullptr;
}

void SCipher::keysSet() {
  if (SProto* proto = conn_->proto()) proto->securityDone();
}

}  // namespace rfb
