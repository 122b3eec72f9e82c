/*
 * Produces random blocks of 16 bytes from a key K and a value V that are chained through
 * HMAC-SHA-256. instantiate() must come first, since the constructor leaves K and V at fixed
 * constants; generate() and reseed() then advance both through update().
 */
#include "crypto/impl/HmacDrbg.h"

#include <cstring>

#include "crypto/Hmac.h"
#include "plat/String.h"

namespace crypto {

HmacDrbg::HmacDrbg() {
  memset(k_, 0x00, sizeof(k_));
  memset(v_, 0x01, sizeof(v_));
}

HmacDrbg::~HmacDrbg() {
  plat::secureZero(k_, sizeof(k_));
  plat::secureZero(v_, sizeof(v_));
}

// K = HMAC(K, V || separator || provided); V = HMAC(K, V)
void HmacDrbg::updateRound(unsigned char separator, const unsigned char* provided, size_t length) {
  Hmac hmac(256, k_, sizeof(k_));
  hmac.update(v_, sizeof(v_));
  hmac.update(&separator, 1);
  if (length) hmac.update(provided, length);
  hmac.finish(k_, sizeof(k_));
  // V has to be computed under the new K, not the one this round began with.
  hmac.setKey(k_, sizeof(k_));
  hmac.update(v_, sizeof(v_));
  hmac.finish(v_, sizeof(v_));
}

void HmacDrbg::update(const unsigned char* provided, size_t length) {
  updateRound(0x00, provided, length);
  if (length) updateRound(0x01, provided, length);
}

void HmacDrbg::instantiate(const unsigned char* entropy, size_t length) {
  memset(k_, 0x00, sizeof(k_));
  memset(v_, 0x01, sizeof(v_));
  update(entropy, length);
  counter_ = 1;
}

void HmacDrbg::reseed(const unsigned char* entropy, size_t length) {
  update(entropy, length);
  counter_ = 1;
}

void HmacDrbg::generate(unsigned char out[16]) {
  Hmac hmac(256, k_, sizeof(k_));
  hmac.update(v_, sizeof(v_));
  hmac.finish(v_, sizeof(v_));
  memcpy(out, v_, 16);
  // Replacing K and V after the output keeps a later state from revealing this block.
  update(nullptr, 0);
  counter_++;
}

}  // namespace crypto
