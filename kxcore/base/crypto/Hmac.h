#pragma once

#include <cstddef>

#include "crypto/Sha.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace crypto {

// HMAC over Sha (SHA-1 permitted for legacy protocols). After finish(),
// call reset() before the next message.
class Hmac {
 public:
  explicit Hmac(int digestBits, const void* key = nullptr, size_t keyLength = 0);
  ~Hmac();
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;

  // A key longer than the block size is replaced by its digest.
  void setKey(const void* key, size_t keyLength);
  // Restarts with the same key.
  void reset();
  void update(const void* data, size_t length);
  // outLength must be at least digestLen(); writes digestLen() bytes.
  void finish(void* out, size_t outLength);

  // Running state: the digest's state, then both pads.
  void serialize(rdr::OutStream& out) const;
  void unserialize(rdr::InStream& in);

  int digestBits() const { return sha_.digestBits(); }
  int digestLen() const { return sha_.digestLen(); }
  int blockLen() const { return sha_.blockLen(); }

 private:
  Sha sha_;
  unsigned char innerPad_[128];  // key ^ 0x36; wiped on destruction
  unsigned char outerPad_[128];  // key ^ 0x5c; wiped on destruction
};

}  // namespace crypto
