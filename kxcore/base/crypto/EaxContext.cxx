/*
 * Computes AES-EAX piece by piece from three running OMACs and one CTR keystream, all under the
 * same AES key. The order is setKey() once, then for each message start(), any header() and
 * encrypt() or decrypt() calls, and finish(). The nonce's OMAC becomes both the first counter
 * block and a part of the tag. Each position counts the bytes used in its 16-byte block, so pieces
 * may end anywhere, and a serialized context resumes in the middle of a block.
 */
#include "crypto/EaxContext.h"

#include <cstring>

#include "crypto/impl/readExactly.h"
#include "plat/Exception.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace crypto {

namespace {

void xorBlock(unsigned char* dst, const unsigned char* src) {
  for (int i = 0; i < 16; i++)
    dst[i] ^= src[i];
}

// Doubling in GF(2^128), big-endian, reduction polynomial 0x87.
void dbl(const unsigned char* in, unsigned char* out) {
  // The top bit is saved first because the shift drops it. An input of 0x80 followed by zeros
  // doubles to fifteen zero bytes and 0x87.
  unsigned char carry = in[0] >> 7;
  for (int i = 0; i < 15; i++)
    out[i] = static_cast<unsigned char>((in[i] << 1) | (in[i + 1] >> 7));
  out[15] = static_cast<unsigned char>((in[15] << 1) ^ (carry ? 0x87 : 0));
}

// The carry runs on only while a byte wraps to 0, so a block ending in 01 FF becomes 02 00.
void incrementBigEndian(unsigned char* block) {
  for (int i = 15; i >= 0; i--)
    if (++block[i] != 0) break;
}

// The tweak forms a complete first OMAC block, so callers set the position to 16 with it; an empty
// input then still has a block to finish.
void tweakBlock(unsigned char* state, unsigned char tweak) {
  memset(state, 0, 16);
  state[15] = tweak;
}

}  // namespace

EaxContext::EaxContext() {
  wipe();
}

EaxContext::~EaxContext() {
  wipe();
}

void EaxContext::wipe() {
  plat::secureZero(ctr_, sizeof(ctr_));
  plat::secureZero(keystream_, sizeof(keystream_));
  plat::secureZero(h_, sizeof(h_));
  plat::secureZero(c_, sizeof(c_));
  plat::secureZero(n_, sizeof(n_));
  plat::secureZero(k1_, sizeof(k1_));
  plat::secureZero(k2_, sizeof(k2_));
  aes_.clear();
  headerPos_ = keystreamPos_ = cipherPos_ = 0;
}

void EaxContext::setKey(const unsigned char* key, size_t keyLength) {
  wipe();
  aes_.setKey(key, int(keyLength));
  // Both subkeys derive from the encrypted zero block: one doubling gives K1, a second gives K2.
  // The block itself is wiped, as the subkeys follow from it.
  unsigned char l[16] = {};
  aes_.encryptBlock(l, l);
  dbl(l, k1_);
  dbl(k1_, k2_);
  plat::secureZero(l, sizeof(l));
  headerPos_ = keystreamPos_ = cipherPos_ = 16;
}

void EaxContext::omacAbsorb(unsigned char* state, uint64_t& position, const unsigned char* data,
                            size_t length) {
  // A full block is not encrypted until more data arrives, because the last block must first be
  // mixed with a subkey in omacFinish(). After start(), 20 bytes encrypt the tweak block, absorb
  // 16 bytes whole, encrypt again and absorb 4 singly, which leaves position 4.
  while (length) {
    if (position == 16) {
      aes_.encryptBlock(state, state);
      position = 0;
    }
    if (position == 0 && length >= 16) {
      xorBlock(state, data);
      data += 16;
      length -= 16;
      position = 16;
      continue;
    }
    state[position++] ^= *data++;
    length--;
  }
}

void EaxContext::omacFinish(unsigned char* state, uint64_t position) {
  // A partial last block is padded with 0x80 and takes K2; a full one takes K1. The different
  // subkeys keep a padded message apart from a full block with the same bytes.
  if (position < 16) {
    state[position] ^= 0x80;
    xorBlock(state, k2_);
  } else {
    xorBlock(state, k1_);
  }
  aes_.encryptBlock(state, state);
}

void EaxContext::ctrXor(unsigned char* data, size_t length) {
  while (length) {
    // The counter moves on as soon as its block is encrypted, so ctr_ holds the next block's
    // value. Unused keystream bytes stay for the next call, so 5 bytes and then 11 give the same
    // result as 16 at once.
    if (keystreamPos_ == 16) {
      aes_.encryptBlock(ctr_, keystream_);
      incrementBigEndian(ctr_);
      keystreamPos_ = 0;
    }
    if (keystreamPos_ == 0 && length >= 16) {
      xorBlock(data, keystream_);
      data += 16;
      length -= 16;
      keystreamPos_ = 16;
      continue;
    }
    *data++ ^= keystream_[keystreamPos_++];
    length--;
  }
}

void EaxContext::start(const unsigned char* nonce, size_t nonceLength) {
  uint64_t nonceLengthPos = 16;
  tweakBlock(n_, 0);
  omacAbsorb(n_, nonceLengthPos, nonce, nonceLength);
  omacFinish(n_, nonceLengthPos);
  memcpy(ctr_, n_, 16);
  tweakBlock(h_, 1);
  tweakBlock(c_, 2);
  headerPos_ = cipherPos_ = keystreamPos_ = 16;
}

void EaxContext::header(const unsigned char* data, size_t length) {
  omacAbsorb(h_, headerPos_, data, length);
}

void EaxContext::encrypt(unsigned char* data, size_t length) {
  // The OMAC covers ciphertext, so the data is encrypted before it is absorbed.
  ctrXor(data, length);
  omacAbsorb(c_, cipherPos_, data, length);
}

void EaxContext::decrypt(unsigned char* data, size_t length) {
  // Absorbed first, since ctrXor() overwrites the ciphertext in place.
  omacAbsorb(c_, cipherPos_, data, length);
  ctrXor(data, length);
}

void EaxContext::finish(unsigned char* tag, size_t tagLength) {
  PLAT_ASSERT(tagLength <= 16);
  // Closing the OMACs changes h_ and c_, so the tag can be taken once for each start().
  omacFinish(h_, headerPos_);
  omacFinish(c_, cipherPos_);
  for (size_t i = 0; i < tagLength; i++)
    tag[i] = n_[i] ^ h_[i] ^ c_[i];
}

void EaxContext::serialize(rdr::OutStream& out) const {
  for (const unsigned char* block : {ctr_, keystream_, h_, c_, n_, k1_, k2_})
    out.writeBytes(block, 16);
  aes_.serialize(out);
  out.writeU64(headerPos_);
  out.writeU64(keystreamPos_);
  out.writeU64(cipherPos_);
}

void EaxContext::unserialize(rdr::InStream& in) {
  for (unsigned char* block : {ctr_, keystream_, h_, c_, n_, k1_, k2_})
    readExactly(in, block, 16);
  aes_.unserialize(in);
  uint64_t positions[3];
  for (uint64_t& p : positions) {
    p = in.readU64();
    // A position beyond a block would index outside the state arrays.
    if (p > 16) throw plat::Exception("Bad EAX position in cipher state");
  }
  // Assigned only after all three values have passed the range check.
  headerPos_ = positions[0];
  keystreamPos_ = positions[1];
  cipherPos_ = positions[2];
}

int eaxSeal(const unsigned char* nonce, size_t nonceLength, const unsigned char* header,
            size_t headerLength, unsigned char* message, size_t messageLength, unsigned char* tag,
            size_t tagLength, EaxContext& context) {
  context.start(nonce, nonceLength);
  context.header(header, headerLength);
  context.encrypt(message, messageLength);
  context.finish(tag, tagLength);
  return 0;
}

int eaxOpen(const unsigned char* nonce, size_t nonceLength, const unsigned char* header,
            size_t headerLength, unsigned char* message, size_t messageLength,
            const unsigned char* tag, size_t tagLength, EaxContext& context) {
  PLAT_ASSERT(tagLength <= 16);
  unsigned char expected[16];
  context.start(nonce, nonceLength);
  context.header(header, headerLength);
  context.decrypt(message, messageLength);
  context.finish(expected, sizeof(expected));
  unsigned char diff = 0;
  // Goes through the whole tag without stopping at a mismatch, so the time taken does not tell how
  // many leading bytes agreed.
  for (size_t i = 0; i < tagLength; i++)
    diff |= expected[i] ^ tag[i];
  plat::secureZero(expected, sizeof(expected));
  return diff ? 1 : 0;
}

}  // namespace crypto
