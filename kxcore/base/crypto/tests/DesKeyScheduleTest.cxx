/*
 * Checks the DES key schedule and block function against standard answers, then copying, clearing
 * and assignment of a schedule. The published keys pass through reversed first, since the schedule
 * takes the bits of each key byte in the opposite order; plaintext and ciphertext are used
 * unchanged.
 */
#include "crypto/DesKeySchedule.h"

#include <gtest/gtest.h>

#include <string>

#include "TestHex.h"

namespace {

using crypto_test::fromHex;
using crypto_test::toHex;

uint8_t reversed(uint8_t b) {
  uint8_t r = 0;
  // Bit 0 is taken first and ends up at the top: 0x13 (00010011) becomes 0xc8 (11001000).
  for (int i = 0; i < 8; i++)
    r = uint8_t(r << 1 | ((b >> i) & 1));
  return r;
}

// Standard DES answers (FIPS 46-3 order). Under our key order the same
// answers come from the key whose bytes have their bits reversed.
struct KnownAnswer {
  const char* fipsKey;
  const char* plain;
  const char* cipher;
};
const KnownAnswer kKnownAnswers[] = {
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    {"133457799bbcdff0", "0123456789abcdef", "85e813540f0ab405"},  // parity bit ignored
};

TEST(DesKeySchedule, BitReversedKeyGivesStandardDes) {
  for (const auto& c : kKnownAnswers) {
    SCOPED_TRACE(c.fipsKey);
    std::vector<unsigned char> key = fromHex(c.fipsKey);
    for (auto& b : key)
      b = reversed(b);
    std::vector<unsigned char> plain = fromHex(c.plain);
    crypto::DesKeySchedule enc;
    enc.setEncryptKey(key.data());
    uint8_t out[8];
    crypto::desCryptBlock(enc, plain.data(), out);
    EXPECT_EQ(toHex(out, 8), c.cipher);

    crypto::DesKeySchedule dec;
    dec.setDecryptKey(key.data());
    // Starts from the ciphertext left in out, so this checks both the round trip and the use of
    // one buffer for input and output.
    crypto::desCryptBlock(dec, out, out);  // in place
    EXPECT_EQ(toHex(out, 8), c.plain);
  }
}

TEST(DesKeySchedule, CopiesWorkAndClearedScheduleIsAnother) {
  std::vector<unsigned char> key = fromHex("5c1e9a73d4208bf6");
  crypto::DesKeySchedule enc;
  enc.setEncryptKey(key.data());
  crypto::DesKeySchedule copy(enc);
  const uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t a[8], b[8];
  crypto::desCryptBlock(enc, block, a);
  crypto::desCryptBlock(copy, block, b);
  EXPECT_EQ(toHex(a, 8), toHex(b, 8));
  copy.clear();
  crypto::desCryptBlock(copy, block, b);
  // A cleared schedule can still be run, but it no longer gives the key's result.
  EXPECT_NE(toHex(a, 8), toHex(b, 8));
  // Assigning over a cleared schedule must bring back the full key, not just the copy
  // constructor's path.
  copy = enc;
  crypto::desCryptBlock(copy, block, b);
  EXPECT_EQ(toHex(a, 8), toHex(b, 8));
}

}  // namespace
