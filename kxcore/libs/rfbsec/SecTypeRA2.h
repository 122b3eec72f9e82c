#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "crypto/AesEaxInStream.h"
#include "crypto/AesEaxOutStream.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "kxauth/StepWait.h"
#include "plat/MBuf.h"
#include "rdr/MemOutStream.h"
#include "rfb/SecVerifierCallback.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class SConnection;
class SecVerifier;
}  // namespace rfb

namespace rfbsec {

// The RSA key exchange at the start of the RA2 security types, server side:
//   1 S  the server's public key (u32 bits, N, E, fixed width)
//   2 V  the viewer's public key
//   3 S  the server's random (key-bytes long), PKCS#1 v1.5 under the
//        viewer's key (u16 length, ciphertext)
//   4 V  the viewer's random under the server's key
//   5 S  H(server key, viewer key), sealed in the new AES-EAX stream
//   6 V  H(viewer key, server key)
// H is SHA-1 for 128-bit types, SHA-256 for 256-bit ones; the input key is
// H(server random, viewer random), the output key H(viewer random, server
// random), each cut to the key bytes. Message 1 goes out once the private
// key is there, message 3 once message 1 is out and message 2 is in.
class SecTypeRA2 : private rfb::SecVerifierCallback, private crypto::RsaPrivateKeyReady {
 public:
  // The widest public exponent accepted from a viewer. Real viewers use
  // 65537; a wider one would make each connection cost the event loop a
  // private-key-sized operation before any authentication. An even one or
  // one below 3 is no RSA key's and is refused too.
  static constexpr int kMaxPeerExponentBits = 32;

  // conn, keySource, verifier: not owned; outlive this. verifier may be
  // null. keySource is asked for the server's key on the first run.
  SecTypeRA2(uint32_t number, rfb::SConnection& conn, crypto::RsaPrivateKeyGetter* keySource,
             rfb::SecVerifier* verifier);
  ~SecTypeRA2() override;
  SecTypeRA2(const SecTypeRA2&) = delete;
  SecTypeRA2& operator=(const SecTypeRA2&) = delete;

  // Runs steps until one waits; true once the exchange has finished.
  bool run();
  // Sets both AES keys from the local random and remote (key-bytes long),
  // then wipes and releases the local random.
  void deriveKeys(const uint8_t* remote);
  // A fresh local random.
  void newLocalRandom();
  // newLocalRandom, then message 3 on the plain output, flushed.
  void sendLocalRandom();

  // Connection transfer of a finished exchange: the two stream states.
  void saveState(rdr::OutStream& os);
  void restoreState(rdr::InStream& is, rdr::InStream* plainIn, rdr::OutStream* plainOut);

  crypto::AesEaxInStream* encryptedIn() { return ais_.get(); }
  crypto::AesEaxOutStream* encryptedOut() { return aos_.get(); }
  int keyBytes() const { return keyBytes_; }
  const plat::MBuf<uint8_t>& localRandom() const { return localRandom_; }
  // The viewer's key in its wire form; empty until message 4 arrived.
  std::span<const uint8_t> remoteKeyForm() const;

 private:
  using Step = bool (SecTypeRA2::*)();
  bool readPeerKey();
  bool readPeerRandom();
  bool checkPeerDigest();
  bool verifyStep();
  bool awaitVerified();

  void keyReady(crypto::RsaPrivateKey& key) override;
  void verified() override;
  // H(first, second) into out (digest length).
  void keyHash(uint8_t* out, const rdr::MemOutStream& first, const rdr::MemOutStream& second);
  int digestBytes() const { return keyBytes_ == 16 ? 20 : 32; }

  Step state_;
  kxauth::StepWait wait_;                   // for the verifier
  rfb::SConnection* conn_;                  // not owned
  rdr::InStream* plainIn_;                  // not owned
  rdr::OutStream* plainOut_;                // not owned
  rfb::SecVerifier* verifier_;              // not owned; may be null
  crypto::RsaPrivateKeyGetter* keySource_;  // not owned; null once answered
  int keyBytes_;
  crypto::RsaPublicKey localKey_;
  crypto::RsaPublicKey remoteKey_;
  crypto::RsaPrivateKey privateKey_;
  bool haveKey_ = false;
  bool haveRemoteKey_ = false;
  plat::MBuf<uint8_t> localRandom_;  // secure
  std::unique_ptr<crypto::AesEaxInStream> ais_;
  std::unique_ptr<crypto::AesEaxOutStream> aos_;
  rdr::MemOutStream localKeyForm_;
  rdr::MemOutStream remoteKeyForm_;
  bool waiting_ = false;
  bool asked_ = false;
};

}  // namespace rfbsec
