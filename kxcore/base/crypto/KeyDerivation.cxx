/*
 * Derives keys with HKDF and PBKDF2, both built on Hmac and both producing whole hash blocks that
 * are cut to the requested length. The two PBKDF2 functions share the Pbkdf2 class: its
 * constructor does the first round and iterate adds more, either a fixed number or until a time
 * budget is spent.
 */
#include "crypto/KeyDerivation.h"

#include <cstring>
#include <vector>

#include "crypto/Hmac.h"
#include "crypto/RandomStream.h"
#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "plat/Time.h"

namespace crypto {

plat::MBuf<unsigned char> hkdf(int digestBits, int outLength, const void* salt, size_t saltLength,
                               const void* inputKey, size_t inputKeyLength, const void* info,
                               size_t infoLength) {
  PLAT_ASSERT(outLength >= 0);
  // A null key would make the Hmac constructor skip setKey and leave the inner pad unfed, so an
  // absent salt is passed as an empty key.
  Hmac hmac(digestBits, salt ? salt : "", saltLength);
  const int hashLen = hmac.digestLen();
  plat::MBuf<unsigned char> prk(hashLen);
  hmac.update(inputKey, inputKeyLength);
  hmac.finish(prk.data(), prk.length());

  // Whole blocks are written, then the tail beyond outLength is cut (and
  // wiped with the buffer).
  const int blocks = (outLength + hashLen - 1) / hashLen;
  // For 42 bytes with SHA-256, blocks is (42 + 31) / 32 = 2, so 64 bytes are written and 42
  // returned.
  plat::MBuf<unsigned char> okm(blocks * hashLen);
  hmac.setKey(prk.data(), prk.length());
  for (int i = 1; i <= blocks; i++) {
    unsigned char* t = okm.data() + (i - 1) * hashLen;
    // The first block has no predecessor, and setKey has just primed the Hmac; later blocks start
    // with the block before them.
    if (i > 1) {
      hmac.reset();
      hmac.update(t - hashLen, hashLen);
    }
    hmac.update(info, infoLength);
    unsigned char counter = static_cast<unsigned char>(i);
    hmac.update(&counter, 1);
    hmac.finish(t, hashLen);
  }
  plat::MBuf<unsigned char> result(okm.data(), outLength, true);
  return result;
}

namespace {

// PBKDF2 step 1 for every block, then the further iterations in batches so
// that a timed caller can stop between them.
class Pbkdf2 {
 public:
  Pbkdf2(const void* password, size_t passwordLength, const void* salt, size_t saltLength,
         int outLength, int digestBits)
      : hmac_(digestBits, password ? password : "", passwordLength),
        hashLen_(hmac_.digestLen()),
        blocks_((outLength + hashLen_ - 1) / hashLen_),
        t_(blocks_ * hashLen_),
        u_(blocks_ * hashLen_) {
    for (int i = 0; i < blocks_; i++) {
      // Block numbers start at 1 and are hashed as four bytes, most significant first: block 1 is
      // 00 00 00 01.
      unsigned char index[4] = {
          static_cast<unsigned char>((i + 1) >> 24), static_cast<unsigned char>((i + 1) >> 16),
          static_cast<unsigned char>((i + 1) >> 8), static_cast<unsigned char>(i + 1)};
      hmac_.reset();
      hmac_.update(salt, saltLength);
      hmac_.update(index, sizeof(index));
      hmac_.finish(u_.data() + i * hashLen_, hashLen_);
    }
    // T starts as a copy of the first U, which completes round one.
    memcpy(t_.data(), u_.data(), t_.length());
    rounds_ = 1;
  }

  // Adds n rounds to every block. u_ keeps each block's last U between calls, so iterate(5) and
  // then iterate(3) equals iterate(8), and n = 0 changes nothing.
  void iterate(int n) {
    for (int i = 0; i < blocks_; i++) {
      unsigned char* u = u_.data() + i * hashLen_;
      unsigned char* t = t_.data() + i * hashLen_;
      for (int j = 0; j < n; j++) {
        hmac_.reset();
        hmac_.update(u, hashLen_);
        hmac_.finish(u, hashLen_);
        for (int k = 0; k < hashLen_; k++)
          t[k] ^= u[k];
      }
    }
    rounds_ += n;
  }

  int rounds() const { return rounds_; }
  plat::MBuf<unsigned char> key(int outLength) const {
    return plat::MBuf<unsigned char>(t_.data(), outLength, true);
  }

 private:
  // The order of these members matters: hashLen_ is initialized from hmac_, blocks_ from hashLen_,
  // and both buffers from blocks_.
  Hmac hmac_;
  int hashLen_;
  int blocks_;
  plat::MBuf<unsigned char> t_;  // secure: T_1 || T_2 || ...
  plat::MBuf<unsigned char> u_;  // secure: the last U of each block
  int rounds_ = 0;
};

}  // namespace

Pbkdf2Result pbkdf2(const void* password, size_t passwordLength, const void* salt,
                    size_t saltLength, int rounds, int outLength, int digestBits) {
  PLAT_ASSERT(rounds >= 1 && outLength >= 0);
  Pbkdf2 kdf(password, passwordLength, salt, saltLength, outLength, digestBits);
  // The constructor has done one round already, so rounds = 1 adds none.
  kdf.iterate(rounds - 1);
  Pbkdf2Result result;
  result.key = kdf.key(outLength);
  result.salt.setSecure(true);
  result.salt.assign(static_cast<const unsigned char*>(salt), int(saltLength));
  result.rounds = kdf.rounds();
  return result;
}

Pbkdf2Result pbkdf2Timed(const void* password, size_t passwordLength, int outLength, int saltLength,
                         int milliseconds, int digestBits) {
  PLAT_ASSERT(outLength >= 0);
  Pbkdf2Result result;
  if (saltLength > 0) {
    result.salt = plat::MBuf<unsigned char>(saltLength);
    RandomStream random;
    readExactly(random, result.salt.data(), saltLength);
  }
  Pbkdf2 kdf(password, passwordLength, result.salt.data(), result.salt.length(), outLength,
             digestBits);
  const int64_t start = plat::monoTime();
  // Widened before multiplying, so a long time in milliseconds does not overflow an int.
  const int64_t budget = int64_t(milliseconds) * (plat::kTimeSecond / 1000);
  // With the constructor's round this makes 10000, the minimum even for a budget of zero.
  kdf.iterate(9999);
  // The clock is read between batches, so the last batch may run past the budget. Rounds stay
  // multiples of 10000 and meet the limit exactly.
  while (kdf.rounds() < 10000000 && plat::monoTime() - start < budget)
    kdf.iterate(10000);
  result.key = kdf.key(outLength);
  // The caller needs this count and the salt to derive the same key again with pbkdf2.
  result.rounds = kdf.rounds();
  return result;
}

}  // namespace crypto
