#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "crypto/EcKey.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "crypto/RsaPublicKey.h"
#include "plat/MBuf.h"
#include "rfb/PskHint.h"
#include "rfb/SecNums.h"

namespace crypto {
class RsaPrivateKeyGetter;
}

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class Connection;
class MsgWriter;
}  // namespace rfb

namespace rfbsec {

// The key exchange of the RA4 cipher suites, for either role. Each payload
// is one SecExchange message (type 23):
//   1 S  u8 curve value length (32 or 56), the ephemeral public value
//        (RFC 7748), u32 RSA bits, modulus, u16 exponent length, exponent
//   2 V  the same for the viewer
//   3 S  u16 length, RSA-OAEP of the server's nonce under the viewer's key
//   4 V  the same, the viewer's nonce under the server's key
// Message 1 goes out once the private key is there, message 3 once
// message 1 is out and message 2 is in. The premaster is u16 length of the
// ECDH secret, the secret, the viewer's nonce, the server's nonce, and for
// the PSK suites u16 length and each pre-shared key, the viewer's first.
// The transcript is the viewer's curve value, the server's, the viewer's
// RSA key, the server's, each as in message 1.
class CipherRA4 : private crypto::RsaPrivateKeyReady {
 public:
  static constexpr const char* kPskHashHint = "pskhash-sha256";
  static constexpr int kPskHashBytes = 32;
  static constexpr int kMinPskBytes = 16;
  // The widest public exponent accepted from the peer (real peers use
  // 65537): a wider one would make every connection cost a private-key
  // sized operation before any authentication. An even one or one below 3
  // is no RSA key's and is refused too.
  static constexpr int kMaxPeerExponentBits = 32;

  // conn, keySource: not owned; outlive this.
  CipherRA4(uint32_t suite, rfb::Connection& conn, crypto::RsaPrivateKeyGetter* keySource,
            bool serverRole);
  ~CipherRA4() override;
  CipherRA4(const CipherRA4&) = delete;
  CipherRA4& operator=(const CipherRA4&) = delete;

  // Makes the ephemeral key and asks for the private key (which may
  // arrive inside the call). writer: not owned.
  void start(rfb::MsgWriter* writer);
  // One step on the payload of a message 23; false when more data is
  // needed.
  bool processMessage(rfb::MsgWriter* writer, rdr::InStream& in);
  bool isFinished() const { return !state_; }

  // The premaster secret; the nonces and the ECDH secret are wiped.
  void premaster(plat::MBuf<uint8_t>& out);
  // The same with both pre-shared keys, which are wiped too.
  void premasterPsk(plat::MBuf<uint8_t>& out);
  // The transcript; this keeps an empty buffer.
  plat::MBuf<uint8_t> takeTranscript();

  // "PSK too short" when either is below kMinPskBytes.
  void setPsk(const plat::MBuf<uint8_t>& peerPsk, const plat::MBuf<uint8_t>& ownPsk,
              const plat::MBuf<uint8_t>& peerKeyHash);
  // SHA-256 of the peer key bytes must be the expected hash: "Bad peer
  // identity" (rfb::BadIdException) otherwise.
  void checkPeerIdentity() const;
  // The pre-shared keys of the connection's properties; a hint of type
  // kPskHashHint that names another pair raises "Client hinted at wrong
  // PSK". Other hints are ignored.
  static void checkPskHints(rfb::Connection& conn, bool serverRole, const rfb::PskHintList& hints,
                            plat::MBuf<uint8_t>& peerPsk, plat::MBuf<uint8_t>& ownPsk,
                            plat::MBuf<uint8_t>& peerKeyHash);
  // SHA-256 of u16 length and a, u16 length and b.
  static plat::MBuf<uint8_t> pskHash(const plat::MBuf<uint8_t>& a, const plat::MBuf<uint8_t>& b);
  static rfb::PskHint makePskHint(const rfb::SecNums& suites, const plat::MBuf<uint8_t>& a,
                                  const plat::MBuf<uint8_t>& b);

  // A finished exchange for a connection transfer: u16 length and the
  // peer key bytes.
  void serialize(rdr::OutStream& os) const;
  void unserialize(rdr::InStream& is);

  // The peer's RSA key, fixed-width form; empty until message 2 and the
  // own key are both there.
  std::span<const uint8_t> peerKey() const;
  int nonceBytes() const { return nonceBytes_; }
  int minRsaBits() const { return minRsaBits_; }
  bool waitingForKey() const { return waiting_; }

 private:
  using Step = bool (CipherRA4::*)();
  bool readPeerKeys();
  bool readPeerNonce();
  void keyReady(crypto::RsaPrivateKey& key) override;
  void sendNonce();
  void appendPremaster(plat::MBuf<uint8_t>& out, bool withPsk);

  Step state_;
  uint32_t suite_;
  rfb::Connection* conn_;                   // not owned
  crypto::RsaPrivateKeyGetter* keySource_;  // not owned; null once answered
  bool server_;
  rfb::MsgWriter* writer_ = nullptr;  // not owned; the current call's
  rdr::InStream* in_ = nullptr;       // not owned; the current call's
  crypto::RsaPublicKey remoteKey_;
  crypto::RsaPublicKey localKey_;
  plat::MBuf<uint8_t> peerKeyBytes_;     // secure
  plat::MBuf<unsigned char> peerCurve_;  // secure
  crypto::RsaPrivateKey privateKey_;
  std::unique_ptr<crypto::EcKey> ephemeral_;
  plat::MBuf<uint8_t> nonces_;        // secure; the viewer's first
  plat::MBuf<unsigned char> shared_;  // secure
  plat::MBuf<uint8_t> transcript_;    // secure
  plat::MBuf<uint8_t> peerPsk_;       // secure
  plat::MBuf<uint8_t> ownPsk_;        // secure
  plat::MBuf<uint8_t> peerKeyHash_;   // secure
  int nonceBytes_;
  int minRsaBits_;
  int oaepBits_;
  bool haveKey_ = false;
  bool haveRemoteKey_ = false;
  bool waiting_ = false;
};

}  // namespace rfbsec
