/*
 * Checks the stored password record, which is 87 bytes: the tag "P2a", a four-byte big-endian
 * round count, 16 bytes of salt and 64 bytes of key. The tests make records with hashPassword,
 * read the fields at their offsets, recompute the key with pbkdf2, and give altered records to
 * checkPasswordHash and isPasswordHash.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestHex.h"
#include "crypto/KeyDerivation.h"
#include "crypto/PasswordHash.h"

namespace {

// Reads bytes 3 to 6, so the record must have at least 7. 1000 is stored as 00 00 03 e8, that is 3
// * 256 + 232.
unsigned roundsOf(const plat::MBuf<unsigned char>& r) {
  const unsigned char* p = r.data();
  return (unsigned(p[3]) << 24) | (unsigned(p[4]) << 16) | (unsigned(p[5]) << 8) | p[6];
}

TEST(PasswordHash, RecordHoldsRoundsSaltAndKey) {
  plat::MBuf<unsigned char> record = crypto::hashPassword("s3cret", 1000);
  ASSERT_EQ(record.length(), 87);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data()), 3), "P2a");
  EXPECT_EQ(roundsOf(record), 1000u);
  // The key is PBKDF2-HMAC-SHA-512 of the password with the stored salt.
  crypto::Pbkdf2Result k = crypto::pbkdf2("s3cret", 6, record.data() + 7, 16, 1000, 64, 512);
  EXPECT_EQ(crypto_test::toHex(record.data() + 23, 64), crypto_test::toHex(k.key.data(), 64));
  // A second record of the same password gets another salt.
  plat::MBuf<unsigned char> again = crypto::hashPassword("s3cret", 1000);
  EXPECT_NE(crypto_test::toHex(record.data() + 7, 16), crypto_test::toHex(again.data() + 7, 16));
  EXPECT_TRUE(crypto::hashPassword(nullptr, 1000).empty());
}

struct RoundsCase {
  int requested;
  int used;
};
// Zero and negative requests fall back to 20000, and larger ones stop at 20000000.
const RoundsCase kRoundsCases[] = {
    {0, 20000}, {-5, 20000}, {1, 1}, {20000000, 20000000}, {50000000, 20000000}};

TEST(PasswordHash, RoundsDefaultToTheParameterAndAreCapped) {
  for (const auto& c : kRoundsCases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(crypto::passwordHashRounds(c.requested), c.used);
  }
  EXPECT_EQ(roundsOf(crypto::hashPassword("x", 0)), 20000u);
}

TEST(PasswordHash, CheckAcceptsOnlyTheRightPasswordAndSaneRecords) {
  plat::MBuf<unsigned char> record = crypto::hashPassword("s3cret", 1000);
  EXPECT_TRUE(crypto::checkPasswordHash("s3cret", record.length(), record.data()));
  EXPECT_FALSE(crypto::checkPasswordHash("s3creT", record.length(), record.data()));
  EXPECT_FALSE(crypto::checkPasswordHash(nullptr, record.length(), record.data()));
  struct Bad {
    const char* name;
    unsigned rounds;
  };
  for (const Bad& b : {Bad{"zero rounds", 0}, Bad{"too many rounds", 20000001}}) {
    SCOPED_TRACE(b.name);
    // Just the four count bytes are rewritten, in the order roundsOf reads them. 20000001 is one
    // above the cap.
    plat::MBuf<unsigned char> bad = record;
    bad.data()[3] = static_cast<unsigned char>(b.rounds >> 24);
    bad.data()[4] = static_cast<unsigned char>(b.rounds >> 16);
    bad.data()[5] = static_cast<unsigned char>(b.rounds >> 8);
    bad.data()[6] = static_cast<unsigned char>(b.rounds);
    EXPECT_FALSE(crypto::checkPasswordHash("s3cret", bad.length(), bad.data()));
  }
}

TEST(PasswordHash, RecognisesOnlyWholeRecords) {
  // One byte longer than a record, so that the call with length 88 stays inside the array. The
  // bytes after the tag are zero, which recognition must not mind.
  unsigned char data[88] = {'P', '2', 'a'};
  EXPECT_TRUE(crypto::isPasswordHash(87, data));
  EXPECT_FALSE(crypto::isPasswordHash(86, data));
  EXPECT_FALSE(crypto::isPasswordHash(88, data));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    unsigned char other[87] = {'P', '2', 'a'};
    // Spoils one tag byte per pass: "P" turns into "p", "2" into 0x12 and "a" into "A".
    other[i] ^= 0x20;
    EXPECT_FALSE(crypto::isPasswordHash(87, other));
    EXPECT_FALSE(crypto::checkPasswordHash("x", 87, other));
  }
}

}  // namespace
