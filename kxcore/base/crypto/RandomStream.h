#pragma once

#include <cstddef>

#include "rdr/InStream.h"

namespace crypto {

// Endless stream of random bytes from the process-wide HMAC_DRBG (SHA-256).
// Each object holds the generator's recursive lock for its whole life, so
// make it a short-lived local.
class RandomStream : public rdr::InStream {
 public:
  RandomStream();
  ~RandomStream() override;
  RandomStream(const RandomStream&) = delete;
  RandomStream& operator=(const RandomStream&) = delete;

  uint64_t pos() override { return 0; }

 protected:
  bool overrun(int itemSize) override;

 private:
  void nextBlock();

  unsigned char block_[16];  // current block; wiped on destruction
};

// mbedtls random callback (f_rng). source, when not null, is an
// rdr::InStream* whose bytes are taken first until it ends; the rest comes
// from a RandomStream. Returns 0, or -0x3C when an exception escapes.
int randomCallback(void* source, unsigned char* output, size_t length);

}  // namespace crypto
