#pragma once

#include <cstdint>
#include <memory>

#include "crypto/AesGcmDgram.h"
#include "crypto/AesGcmInStream.h"
#include "crypto/AesGcmOutStream.h"
#include "crypto/HmacShaDgram.h"
#include "crypto/HmacShaInStream.h"
#include "crypto/HmacShaOutStream.h"
#include "io/Dgram.h"
#include "plat/SharedPtr.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {
class CipherCore;
class SConnection;
}  // namespace rfb

namespace rfbsec {

// Puts authenticated records between a connection and its socket and keys
// them from the cipher core each time a direction changes keys; protects
// the connection's datagram channel the same way when it has one. No
// protected stream exists before the first switch of its direction.
class CipherAesGcmBase : protected crypto::TaggedInStream::Callback {
 public:
  static constexpr int kInBufferBytes = 18432;
  static constexpr int kOutBufferBytes = 8192;
  static constexpr int kNonceBytes = 12;

  ~CipherAesGcmBase() override;
  CipherAesGcmBase(const CipherAesGcmBase&) = delete;
  CipherAesGcmBase& operator=(const CipherAesGcmBase&) = delete;

  crypto::AesGcmInStream* aesIn() const { return ais.get(); }
  crypto::AesGcmOutStream* aesOut() const { return aos.get(); }
  crypto::AesGcmDgram* aesDgramEndpoint() const { return aesDgram.get(); }

 protected:
  CipherAesGcmBase() = default;

  // Records the connection with its current streams and datagram endpoint.
  void init(rfb::SConnection& conn, bool server);
  // A new protected input (output) stream over the raw one, made the
  // connection's.
  void makeInStream();
  void makeOutStream();
  void makeDgram();
  // Keys one direction of the AES datagram endpoint from keyBytes + 12
  // bytes of datagram key material.
  void keyDgram(const rfb::CipherCore& core, bool incoming, int keyBytes);
  // Keys one direction of the AES datagram endpoint (made when missing) and
  // installs it once both directions are keyed; true when installed now.
  bool switchAesDgram(const rfb::CipherCore& core, bool incoming, int keyBytes);
  // Makes the endpoint the connection's and tells the connection.
  void installDgram(const plat::SharedPtr<io::Dgram>& dgram);
  // Writes out what the protocol buffered, then closes the open record.
  void closeOutput(crypto::TaggedOutStream* os);
  // The deferred tag of the input stream is decided: reading goes on.
  void tagDecided(crypto::TaggedInStream* stream) override;

  bool server_ = true;
  rfb::SConnection* conn_ = nullptr;  // not owned
  rdr::InStream* rawIn_ = nullptr;    // not owned
  rdr::OutStream* rawOut_ = nullptr;  // not owned
  plat::SharedPtr<io::Dgram> connDgram_;
  std::unique_ptr<crypto::AesGcmInStream> ais;
  std::unique_ptr<crypto::AesGcmOutStream> aos;
  plat::SharedPtr<crypto::AesGcmDgram> aesDgram;
  bool aesKeyed_[2] = {false, false};  // by crypto::DgramDirection
};

// AES-GCM records for the suites that always encrypt (RA4, RA4-PSK); the
// key material is the AES key and the 12-byte initial nonce.
class CipherAesGcm : public CipherAesGcmBase {
 public:
  CipherAesGcm(uint32_t suite, rfb::SConnection& conn, bool server);
  ~CipherAesGcm() override;

  // Re-keys the incoming direction: "AES-GCM-tagged data remaining" when
  // the old keys' data is left.
  void switchIn(const rfb::CipherCore& core);
  // Re-keys the outgoing direction, the record in progress sealed first.
  void switchOut(const rfb::CipherCore& core);
  // Both streams' states (both must exist).
  void saveState(rdr::OutStream& os);
  void restoreState(rdr::InStream& is, const rfb::CipherCore& core);

  int keyBytes() const { return keyBytes_; }

 private:
  int keyBytes_;
};

// AES-GCM-128 records (level 1) that either direction may drop to
// integrity-only HMAC-SHA1 records (level 2). The stream key material is
// 80 bytes: the AES key and nonce in bytes 0-27, or the HMAC key in bytes
// 0-63 and the counter in bytes 64-79.
class CipherAesGcmHmacSha1 : public CipherAesGcmBase {
 public:
  static constexpr int kAesKeyBytes = 16;
  static constexpr int kStreamMaterialBytes = 80;
  static constexpr int kHmacKeyBytes = 64;

  CipherAesGcmHmacSha1(rfb::SConnection& conn, bool server);
  ~CipherAesGcmHmacSha1() override;

  // Re-key one direction at the core's level of that direction.
  void switchIn(const rfb::CipherCore& core);
  void switchOut(const rfb::CipherCore& core);
  // u8 kind (1 AES-GCM, 2 HMAC-SHA1) and state of the input stream, then
  // the same for the output stream.
  void saveState(rdr::OutStream& os);
  void restoreState(rdr::InStream& is);

  crypto::HmacShaInStream* hmacIn() const { return his.get(); }
  crypto::HmacShaOutStream* hmacOut() const { return hos.get(); }
  crypto::HmacShaDgram* hmacDgramEndpoint() const { return hmacDgram.get(); }

 private:
  void makeHmacInStream();
  void makeHmacOutStream();
  bool switchHmacDgram(const rfb::CipherCore& core, bool incoming);

  std::unique_ptr<crypto::HmacShaInStream> his;
  std::unique_ptr<crypto::HmacShaOutStream> hos;
  plat::SharedPtr<crypto::HmacShaDgram> hmacDgram;
  bool hmacKeyed_[2] = {false, false};
};

}  // namespace rfbsec
