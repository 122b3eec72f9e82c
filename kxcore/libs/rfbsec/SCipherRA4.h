#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "plat/MBuf.h"
#include "rfb/SCipher.h"
#include "rfbsec/CipherAesGcm.h"
#include "rfbsec/CipherRA4.h"
#include "rfbsec/SCipherFactory.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace rfbsec {

// What the three RA4 server ciphers share: the exchange over message 23,
// and once it finished the premaster and its transcript into the core.
class SCipherRA4Base : public rfb::SCipher {
 public:
  std::span<const uint8_t> peerKey() const override { return exchange.peerKey(); }
  bool processSecExchange() override;
  // The key schedule's session identifier: both ends derive it from the
  // shared secret, so a signature over it holds on this connection only.
  std::span<const uint8_t> bindingData() const override;

  CipherRA4 exchange;

 protected:
  // conn, keySource: not owned; outlive this. verifier may be null.
  SCipherRA4Base(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                 crypto::RsaPrivateKeyGetter* keySource);
  ~SCipherRA4Base() override;
  // The premaster of the finished exchange.
  virtual void takePremaster(plat::MBuf<uint8_t>& out);
};

// RA4_128, RA4_256 and RA4b_256: AES-GCM records.
class SCipherRA4 : public SCipherRA4Base {
 public:
  SCipherRA4(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
             crypto::RsaPrivateKeyGetter* keySource);
  ~SCipherRA4() override;

  void startExchange(std::span<const uint8_t> peerRandom, std::span<const uint8_t> ownRandom,
                     const rfb::PskHintList& hints, std::span<const uint8_t> transcript) override;
  void changeIncomingKeys() override;
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;

  CipherAesGcm records;

 protected:
  void changeOutgoingKeys() override;
};

// RA4ne_128: AES-GCM-128 records that drop to HMAC-SHA1 once the viewer is
// authenticated; the server drops its own output at once.
class SCipherRA4ne : public SCipherRA4Base {
 public:
  SCipherRA4ne(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
               crypto::RsaPrivateKeyGetter* keySource);
  ~SCipherRA4ne() override;

  void startExchange(std::span<const uint8_t> peerRandom, std::span<const uint8_t> ownRandom,
                     const rfb::PskHintList& hints, std::span<const uint8_t> transcript) override;
  void changeIncomingKeys() override;
  void authenticationComplete() override;
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;
  // Levels 1 and 2 ("invalid level"); 2 only once the viewer is
  // authenticated ("cannot drop encryption yet").
  void checkIncomingLevel(unsigned level) override;

  CipherAesGcmHmacSha1 records;

 protected:
  void changeOutgoingKeys() override;
};

// RA4-PSK_128, RA4-PSK_256 and RA4b-PSK_256: the pre-shared keys of the
// connection's properties take part, and the viewer's RSA key must be the
// one the properties name.
class SCipherRA4Psk : public SCipherRA4Base {
 public:
  SCipherRA4Psk(uint32_t suite, rfb::SConnection& conn, rfb::SecVerifier* verifier,
                crypto::RsaPrivateKeyGetter* keySource);
  ~SCipherRA4Psk() override;

  void startExchange(std::span<const uint8_t> peerRandom, std::span<const uint8_t> ownRandom,
                     const rfb::PskHintList& hints, std::span<const uint8_t> transcript) override;
  void changeIncomingKeys() override;
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;

  CipherAesGcm records;

 protected:
  void changeOutgoingKeys() override;
  void peerDigestVerified(int length, const uint8_t* digest) override;
  void takePremaster(plat::MBuf<uint8_t>& out) override;

 private:
  plat::MBuf<uint8_t> peerPsk_;      // secure
  plat::MBuf<uint8_t> ownPsk_;       // secure
  plat::MBuf<uint8_t> peerKeyHash_;  // secure
};

// Factories of the RA4 ciphers. All pointers: not owned; outlive the
// factory. verifier may be null.
class SCipherRA4Factory : public SCipherFactory {
 public:
  SCipherRA4Factory(SCipherFactoryMgr* mgr, crypto::RsaPrivateKeyGetter* keySource,
                    rfb::SecVerifier* verifier = nullptr);
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override;

  rfb::SecVerifier* verifier;
  crypto::RsaPrivateKeyGetter* keySource;
};

class SCipherRA4neFactory : public SCipherFactory {
 public:
  SCipherRA4neFactory(SCipherFactoryMgr* mgr, crypto::RsaPrivateKeyGetter* keySource,
                      rfb::SecVerifier* verifier = nullptr);
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override;

  rfb::SecVerifier* verifier;
  crypto::RsaPrivateKeyGetter* keySource;
};

class SCipherRA4PskFactory : public SCipherFactory {
 public:
  SCipherRA4PskFactory(SCipherFactoryMgr* mgr, crypto::RsaPrivateKeyGetter* keySource,
                       rfb::SecVerifier* verifier = nullptr);
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override;
  // The connection carries pre-shared keys that the viewer's hints for the
  // suite do not contradict.
  bool isReady(uint32_t suite, const rfb::PskHintList& hints, rfb::SConnection& conn) override;

  rfb::SecVerifier* verifier;
  crypto::RsaPrivateKeyGetter* keySource;
};

}  // namespace rfbsec
