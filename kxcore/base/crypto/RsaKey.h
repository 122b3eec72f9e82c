#pragma once

#include "rdr/ByteReader.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

class RsaKeyImpl;

// Base of the RSA key classes: an RSA engine context and the state of an
// incremental read. Byte forms (big-endian; nb = modulus bytes):
//   public, fixed E:    u32 bits, N (nb), E (nb)
//   public, variable E: u32 bits, N (nb), u16 elen, E (elen)
//   no key:             u32 0xFFFFFFFF
//   block:              u16 nb, nb bytes (ciphertext or signature)
// Reads resume on non-blocking streams: call again with the same key when
// more input has arrived.
class RsaKey {
 public:
  RsaKey();
  ~RsaKey();
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;

  // Every number and the length of other; a read in progress is dropped.
  void copy(const RsaKey& other);
  // Empty key (N = 0); a read in progress is dropped.
  void clear();
  // Only N, E and the length of other: a public key taken from any key.
  void assign(const RsaKey& other);
  // Bit length of N; 0 for an empty key.
  int mBits() const;
  // Bit length of E; 0 for an empty key.
  int eBits() const;
  // Whether E can be the public exponent of a real key: odd, at least 3,
  // and at most maxBits wide. E = 1 leaves the message as it is.
  bool hasUsableExponent(int maxBits) const;

  // The public record; false while it has not all arrived. An empty stream
  // gives false with nothing consumed; the no-key marker gives true and an
  // empty key.
  bool readBody(rdr::InStream& in, bool variableE);
  // The public record, or the no-key marker for an empty key.
  void writeBody(rdr::OutStream& out, bool variableE) const;

  // One block of expectedLen bytes: null until it has all arrived. The bytes
  // stay valid until finishBlock.
  const unsigned char* readBlock(rdr::InStream& in, int expectedLen);
  // Commits the block's bytes and makes the reader idle.
  void finishBlock(rdr::InStream& in);

  // For the other key classes of this library.
  RsaKeyImpl* getImpl() const { return impl; }

 protected:
  RsaKeyImpl* impl;  // owned
  // 0: no record header read yet; the bit count once it is in; -1: the
  // no-key marker was read.
  int readBits = 0;
  rdr::ByteReader reader;  // the number or block being gathered
};

}  // namespace crypto
