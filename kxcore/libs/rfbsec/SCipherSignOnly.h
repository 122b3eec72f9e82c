#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "crypto/RsaPrivateKeyReady.h"
#include "plat/MBuf.h"
#include "rfb/SCipher.h"
#include "rfbsec/SCipherFactory.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace rfbsec {

// The SignOnly suite: proves the server's identity on a transport that is
// itself secure, encrypting nothing. Its one message 23 carries the
// server's public key (variable-length exponent), u16 signature length and
// an RSA-PSS SHA-256 signature over the viewer's random, the server's, the
// negotiation transcript and u32 length and text of the server's local
// endpoint. The digests of both sides cover the public key.
class SCipherSignOnly : public rfb::SCipher, private crypto::RsaPrivateKeyReady {
 public:
  // conn, keySource: not owned; outlive this. verifier may be null.
  SCipherSignOnly(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                  crypto::RsaPrivateKeyGetter* keySource);
  ~SCipherSignOnly() override;

  void startExchange(std::span<const uint8_t> peerRandom, std::span<const uint8_t> ownRandom,
                     const rfb::PskHintList& hints, std::span<const uint8_t> transcript) override;
  void unserialize(rdr::InStream& is) override;

  const plat::MBuf<uint8_t>& toBeSigned() const { return toBeSigned_; }
  bool waitingForKey() const { return waiting_; }

 private:
  void keyReady(crypto::RsaPrivateKey& key) override;

  crypto::RsaPrivateKeyGetter* keySource_;  // not owned; null once used
  plat::MBuf<uint8_t> toBeSigned_;          // secure
  bool waiting_ = false;
};

class SCipherSignOnlyFactory : public SCipherFactory {
 public:
  // Not owned; outlive the factory. verifier may be null.
  SCipherSignOnlyFactory(SCipherFactoryMgr* mgr, crypto::RsaPrivateKeyGetter* keySource,
                         rfb::SecVerifier* verifier = nullptr);
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override;

  rfb::SecVerifier* verifier;
  crypto::RsaPrivateKeyGetter* keySource;
};

}  // namespace rfbsec
