#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

// HMAC_DRBG of SP 800-90A with SHA-256, without nonce, personalisation or
// additional input. Not locked: the process-wide generator serialises it.
class HmacDrbg {
 public:
  HmacDrbg();
  ~HmacDrbg();
  HmacDrbg(const HmacDrbg&) = delete;
  HmacDrbg& operator=(const HmacDrbg&) = delete;

  void instantiate(const unsigned char* entropy, size_t length);
  void reseed(const unsigned char* entropy, size_t length);
  // One generate call of 128 bits.
  void generate(unsigned char out[16]);

  uint32_t generateCounter() const { return counter_; }

 private:
  void update(const unsigned char* provided, size_t length);
  void updateRound(unsigned char separator, const unsigned char* provided, size_t length);

  unsigned char k_[32];  // wiped on destruction
  unsigned char v_[32];  // wiped on destruction
  uint32_t counter_ = 0;
};

}  // namespace crypto
