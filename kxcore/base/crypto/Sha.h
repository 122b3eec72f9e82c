#pragma once

#include <cstddef>

#include "plat/MBuf.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// SHA-1 (legacy callers only) and the SHA-2 family. The running state can be
// written and read back so that a half-digested message moves to another
// process with its stream.
class Sha {
 public:
  // digestBits: 160 (only with allowSha1ForLegacyCode), 224, 256, 384 or 512;
  // anything else stops the process.
  explicit Sha(int digestBits, bool allowSha1ForLegacyCode = false);
  ~Sha();
  Sha(const Sha&) = delete;
  Sha& operator=(const Sha&) = delete;

  void reset();
  void update(size_t length, const void* bytes);
  // Writes digestBits / 8 bytes; bufSize must be at least that. Call reset()
  // before digesting another message.
  void final(void* output, size_t bufSize);

  void writeState(rdr::OutStream& out) const;
  // Blocks (or raises the stream's would-block exception) until the whole
  // state is there; both sides must have been constructed with the same size.
  void readState(rdr::InStream& in);

  int digestBits() const { return digestBits_; }
  int digestLen() const { return digestBits_ / 8; }
  // HMAC block size of this function: 64 bytes up to SHA-256, 128 above.
  int blockLen() const { return digestBits_ > 256 ? 128 : 64; }

  static constexpr size_t kContextSize = 216;

 private:
  int digestBits_;
  unsigned char* ctx_;  // owned, kContextSize bytes, wiped before it is freed
};

// Digests everything the stream yields until it has nothing more available
// now or reaches its end; returns digestBits / 8 bytes.
plat::MBuf<unsigned char> shaOfStream(int digestBits, rdr::InStream& in,
                                      bool allowSha1ForLegacyCode = false);

}  // namespace crypto
