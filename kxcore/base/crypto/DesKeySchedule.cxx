/*
 * Expands an 8-byte DES key into 32 subkey words and runs single blocks with them. The direction
 * is settled when the key is set, by the order of the stored subkeys, so desCryptBlock() needs no
 * direction of its own. An mbedtls context lives only for the length of a call.
 */
#include "crypto/DesKeySchedule.h"

#include <mbedtls/des.h>

#include <cstring>

#include "crypto/impl/Check.h"
#include "crypto/impl/SecretBytes.h"
#include "plat/String.h"

namespace crypto {

namespace {

// Ties the context to the 32 words of subkeys_, as both memcpy calls take their size from the
// context.
static_assert(sizeof(mbedtls_des_context) == sizeof(uint32_t) * 32);

// mbedtls context on the stack, wiped when the scope is left.
struct DesContext {
  DesContext() { mbedtls_des_init(&ctx); }
  ~DesContext() { mbedtls_des_free(&ctx); }
  mbedtls_des_context ctx;
};

// Swaps nibbles, then bit pairs, then neighbouring bits: 0xB0 becomes 0x0B, 0x0E and at last 0x0D.
uint8_t reverseBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

using SetKeyFn = int (*)(mbedtls_des_context*, const unsigned char*);

void buildSchedule(uint32_t* subkeys, const uint8_t key[8], SetKeyFn setKey) {
  SecretBytes<8> fipsKey;
  for (int i = 0; i < 8; i++)
    fipsKey.bytes[i] = reverseBits(key[i]);
  DesContext des;
  CRYPTO_CHECK_RET(setKey(&des.ctx, fipsKey.bytes));
  memcpy(subkeys, des.ctx.sk, sizeof des.ctx.sk);
}

}  // namespace

void DesKeySchedule::setEncryptKey(const uint8_t key[8]) {
  // The old subkeys go first, so none remain if building the new ones fails.
  clear();
  buildSchedule(subkeys_, key, mbedtls_des_setkey_enc);
}

void DesKeySchedule::setDecryptKey(const uint8_t key[8]) {
  clear();
  buildSchedule(subkeys_, key, mbedtls_des_setkey_dec);
}

void DesKeySchedule::clear() {
  plat::secureZero(subkeys_, sizeof subkeys_);
}

void desCryptBlock(const DesKeySchedule& schedule, const uint8_t in[8], uint8_t out[8]) {
  DesContext des;
  memcpy(des.ctx.sk, schedule.subkeys_, sizeof des.ctx.sk);
  CRYPTO_CHECK_RET(mbedtls_des_crypt_ecb(&des.ctx, in, out));
}

}  // namespace crypto
