#include "crypto/PasswordHash.h"

#include <cstring>

#include "crypto/KeyDerivation.h"
#include "crypto/RandomStream.h"
#include "crypto/impl/readExactly.h"
#include "plat/ConfigParameter.h"
#include "plat/String.h"

namespace crypto {

static plat::IntParameter passwordHashRoundsParam(
    "PasswordHashRounds", "Number of rounds to use when generating hashes for new passwords", 20000,
    false, nullptr, 1000, kPasswordHashMaxRounds, nullptr);

namespace {

constexpr char kMagic[3] = {'P', '2', 'a'};
constexpr int kSaltOffset = 7;
constexpr int kSaltLength = 16;
constexpr int kKeyOffset = kSaltOffset + kSaltLength;
constexpr int kKeyLength = 64;
static_assert(kKeyOffset + kKeyLength == kPasswordHashLength);

}  // namespace

int passwordHashRounds(int requested) {
  if (requested < 1) return passwordHashRoundsParam.getValue();
  return requested > kPasswordHashMaxRounds ? kPasswordHashMaxRounds : requested;
}

plat::MBuf<unsigned char> hashPassword(const char* password, int rounds) {
  plat::MBuf<unsigned char> record;
  if (!password) return record;
  rounds = passwordHashRounds(rounds);

  record = plat::MBuf<unsigned char>(kPasswordHashLength);
  unsigned char* p = record.data();
  memcpy(p, kMagic, sizeof(kMagic));
  p[3] = static_cast<unsigned char>(rounds >> 24);
  p[4] = static_cast<unsigned char>(rounds >> 16);
  p[5] = static_cast<unsigned char>(rounds >> 8);
  p[6] = static_cast<unsigned char>(rounds);
  {
    RandomStream random;
    readExactly(random, p + kSaltOffset, kSaltLength);
  }
  Pbkdf2Result derived =
      pbkdf2(password, strlen(password), p + kSaltOffset, kSaltLength, rounds, kKeyLength, 512);
  memcpy(p + kKeyOffset, derived.key.data(), kKeyLength);
  return record;
}

bool isPasswordHash(int length, const unsigned char* data) {
  return length == kPasswordHashLength && data && memcmp(data, kMagic, sizeof(kMagic)) == 0;
}

bool checkPasswordHash(const char* password, int recordLength, const unsigned char* record) {
  if (!password || !isPasswordHash(recordLength, record)) return false;
  const unsigned rounds = (unsigned(record[3]) << 24) | (unsigned(record[4]) << 16) |
                          (unsigned(record[5]) << 8) | unsigned(record[6]);
  if (rounds < 1 || rounds > kPasswordHashMaxRounds) return false;
  Pbkdf2Result derived = pbkdf2(password, strlen(password), record + kSaltOffset, kSaltLength,
                                int(rounds), kKeyLength, 512);
  return plat::memEqualConstTime(derived.key.data(), record + kKeyOffset, kKeyLength);
}

}  // namespace crypto
