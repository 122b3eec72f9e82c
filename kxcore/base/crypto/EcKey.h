#pragma once

#include "plat/MBuf.h"
#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// An elliptic-curve key: Diffie-Hellman on the Montgomery curves (X25519,
// X448), ECDSA on the Weierstrass curves. Stream forms:
//   public, Montgomery:  u8 length (32 or 56), X least significant byte first
//   public, Weierstrass: FF FE CD 5A, u8 length, SEC 1 uncompressed point
//   private:             u16 length (at most 66), d big-endian
//   ECDSA signature:     u16 2 x L, r (L bytes), s (L bytes)
// Reads take their fields at once; when bytes are missing the stream's
// would-block exception passes to the caller, and the checkpoint is
// committed only when the whole value has been read.
class EcKey {
 public:
  // The numbering is the curve's identity inside the system.
  enum Curve { Curve25519 = 0, Curve448 = 1, P224 = 2, P256 = 3, P384 = 4, P521 = 5 };

  explicit EcKey(Curve curve);
  ~EcKey();
  EcKey(const EcKey&) = delete;
  EcKey& operator=(const EcKey&) = delete;

  Curve curve() const;
  // Bytes of the curve's field: 32 for Curve25519, 56 for Curve448.
  int keyBytes() const;
  // Empty key; the curve stays.
  void clearKeys();
  void generate();

  void writePublic(rdr::OutStream& out) const;
  // Weierstrass curves only: the uncompressed point alone.
  void writePoint(rdr::OutStream& out) const;
  // wire, when given on a Montgomery curve, receives the bytes as they
  // stood on the stream (length byte and value).
  bool readPublic(rdr::InStream& in, plat::MBuf<unsigned char>* wire = nullptr);
  // Loads d, checks it against the curve and computes the public point.
  bool readPrivate(rdr::InStream& in);
  void writePrivate(rdr::OutStream& out) const;

  // pubKey (same curve, else plat::AssertionFail raised) loses its private
  // number and receives this key's public point.
  void copyPublicKey(EcKey* pubKey) const;
  // Montgomery curves: the shared secret with the peer's public value,
  // least significant byte first, into out (resized, marked secure). A
  // low-order peer value that would give an all-zero secret is refused.
  void sharedSecret(plat::MBuf<unsigned char>& out, const EcKey& peerKey) const;

  // Weierstrass curves: an ECDSA signature over the message's SHA digest of
  // shaLen bits (SHA-1 not allowed). readVerify throws when it fails.
  bool readVerify(rdr::InStream& in, int msgLen, const void* msg, int shaLen) const;
  // Deterministic ECDSA.
  void sign(rdr::OutStream& out, int msgLen, const void* msg, int shaLen) const;

  // A Curve25519 key from a 32-byte seed.
  void setFromNcwSeed(const plat::MBuf<unsigned char>& seed, bool shift);

  // Same curve and equal public points.
  bool operator==(const EcKey& other) const;
  // "EC key with curve %s".
  plat::String describe() const;

 private:
  struct Impl;
  Impl* impl;  // owned
};

}  // namespace crypto
