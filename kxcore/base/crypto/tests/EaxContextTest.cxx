/*
 * Checks EAX authenticated encryption against known answers, then checks that the piecewise calls
 * and a saved state agree with the one-call functions. seal() runs a vector through eaxSeal and
 * returns ciphertext and tag as one hex string, so a single comparison covers both. The piecewise
 * tests take eaxSeal's result as their reference and so lean on the vector tests. They call
 * setKey, start, header, encrypt or decrypt, and finish in that order; a restored context goes
 * straight on with the message. Each test builds its own contexts and shares only the constant
 * vectors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHex.h"
#include "crypto/EaxContext.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using crypto_test::fromHex;
using crypto_test::toHex;

namespace {

// The fields are hex text. The key's length picks the AES variant: 32 digits for AES-128, 64 for
// AES-256. cipherAndTag is the ciphertext, as long as msg, followed by the 16-byte tag: the
// message f7fb gives 2 + 16 = 18 bytes, or 36 digits.
struct EaxVector {
  const char* msg;
  const char* key;
  const char* nonce;
  const char* header;
  const char* cipherAndTag;
};

// The AES-128 examples of the EAX paper (Bellare, Rogaway, Wagner).
const EaxVector kPaperVectors[] = {
    {"", "233952dee4d5ed5f9b9c6d6ff80ff478", "62ec67f9c3a4a407fcb2a8c49031a8b3", "6bfb914fd07eae6b",
     "e037830e8389f27b025a2d6527e79d01"},
    {"f7fb", "91945d3f4dcbee0bf45ef52255f095a4", "becaf043b0a23d843194ba972c66debd",
     "fa3bfd4806eb53fa", "19dd5c4c9331049d0bdab0277408f67967e5"},
    {"1a47cb4933", "01f74ad64077f2e704c0f60ada3dd523", "70c3db4f0d26368400a10ed05d2bff5e",
     "234a3463c1264ac6", "d851d5bae03a59f238a23e39199dc9266626c40f80"},
    {"481c9e39b1", "d07cf6cbb7f313bdde66b727afd3c5e8", "8408dfff3c1a2b1292dc199e46b7d617",
     "33cce2eabff5a79d", "632a9d131ad4c168a4225d8e1ff755939974a7bede"},
    {"40d0c07da5e4", "35b6d0580005bbc12b0587124557d2c2", "fdb6b06676eedc5c61d74276e1f8e816",
     "aeb96eaebe2970e9", "071dfe16c675cb0677e536f73afe6a14b74ee49844dd"},
    {"4de3b35c3fc039245bd1fb7d", "bd8e6e11475e60b268784c38c62feb22",
     "6eac5c93072d8e8513f750935e46da1b", "d4482d1ca78dce0f",
     "835bb4f15d743e350e728414abb8644fd6ccb86947c5e10590210a4f"},
    {"8b0a79306c9ce7ed99dae4f87f8dd61636", "7c77d6e813bed5ac98baa417477a2e7d",
     "1a8c98dcd73d38393b2bf1569deefc19", "65d2017990d62528",
     "02083e3979da014812f59f11d52630da30137327d10649b0aa6e1c181db617d7f2"},
    {"1bda122bce8a8dbaf1877d962b8592dd2d56", "5fff20cafab119ca2fc73549e20f5b0d",
     "dde59b97d722156d4d9aff2bc7559826", "54b9f04e6a09189a",
     "2ec47b2c4954a489afc7ba4897edcdae8cc33b60450599bd02c96382902aef7f832a"},
    {"6cf36720872b8513f6eab1a8a44438d5ef11", "a4a4782bcffd3ec5e7ef6d8c34a56123",
     "b781fcf2f75fa5a8de97a9ca48e522ec", "899a175897561d7e",
     "0de18fd0fdd91e7af19f1d8ee8733938b1e8e7f6d2231618102fdb7fe55ff1991700"},
    {"ca40d7446e545ffaed3bd12a740a659ffbbb3ceab7", "8395fcf1e95bebd697bd010bc766aac3",
     "22e7add93cfc6393c57ec0b3c17d6b44", "126735fcc320d25a",
     "cb8920f87a6c75cff39627b56e3ed197c552d295a7cfc46afc253b4652b1af3795b124ab6e"},
};

// AES-256: computed with an independent EAX over the AES of python3's
// "cryptography" package; key 00 01 .. 1f.
const char kKey256[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
// The 40-byte message is two blocks and 8 bytes, the 33-byte one two blocks and a single byte, so
// both end in a partly used block. A long result is split into two adjacent literals, which the
// compiler joins; a comma between them would break the initializer.
const EaxVector kAes256Vectors[] = {
    {"", kKey256, "000102030405060708090a0b0c0d0e0f", "", "750128a41a47f31307e0a3f0d19c22d4"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f2021222324252627", kKey256,
     "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
     "7493911fcd54033d487b682b8e7e3f4e49c1f15bd04df4b54b2b413c9f68d406280933e020135d3e49ad2998df5a"
     "de327a8a993edbebf021"},
    // 15-byte nonce and 17-byte header: padded last blocks (K2).
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", kKey256,
     "000102030405060708090a0b0c0d0e", "000102030405060708090a0b0c0d0e0f10",
     "0b5f1562e8448ceb60d75caf792955a3c9b06f0ee79ea5e3372c462ee558bc0ac818dc65aa46c8be4caa068e1eea"
     "1042d2"},
};

// eaxSeal encrypts msg in place and writes the tag to its own buffer, so toHex(msg) after the call
// is the ciphertext.
std::string seal(const EaxVector& v) {
  crypto::EaxContext eax;
  auto key = fromHex(v.key), nonce = fromHex(v.nonce), header = fromHex(v.header),
       msg = fromHex(v.msg);
  eax.setKey(key.data(), key.size());
  unsigned char tag[16];
  crypto::eaxSeal(nonce.data(), nonce.size(), header.data(), header.size(), msg.data(), msg.size(),
                  tag, sizeof(tag), eax);
  return toHex(msg) + toHex(tag, 16);
}

TEST(EaxContext, ReproducesPublishedVectors) {
  for (const auto& v : kPaperVectors) {
    SCOPED_TRACE(v.key);
    EXPECT_EQ(seal(v), v.cipherAndTag);
  }
  for (const auto& v : kAes256Vectors) {
    // These vectors share kKey256, so the trace prints the nonce instead of the key.
    SCOPED_TRACE(v.nonce);
    EXPECT_EQ(seal(v), v.cipherAndTag);
  }
}

// eaxOpen returns 0 when the tag matches and 1 when it does not. The second call needs no new
// setKey: each call starts a fresh message under the key already in the context.
TEST(EaxContext, OpenAcceptsOnlyTheRightTag) {
  for (const auto& v : kPaperVectors) {
    SCOPED_TRACE(v.key);
    crypto::EaxContext eax;
    auto key = fromHex(v.key), nonce = fromHex(v.nonce), header = fromHex(v.header);
    auto sealed = fromHex(v.cipherAndTag);
    // The tag is the last 16 bytes: an 18-byte sealed message leaves len = 2.
    size_t len = sealed.size() - 16;
    eax.setKey(key.data(), key.size());
    // eaxOpen decrypts in place, so it works on a copy and sealed keeps the ciphertext for the
    // second try.
    std::vector<unsigned char> msg(sealed.begin(), sealed.begin() + len);
    EXPECT_EQ(crypto::eaxOpen(nonce.data(), nonce.size(), header.data(), header.size(), msg.data(),
                              len, sealed.data() + len, 16, eax),
              0);
    EXPECT_EQ(toHex(msg), v.msg);
    // Flipping the last bit of the last tag byte also catches a comparison that stops early.
    sealed[len + 15] ^= 1;
    // msg holds plaintext by now. Without the ciphertext put back, the second call would fail for
    // the wrong reason.
    msg.assign(sealed.begin(), sealed.begin() + len);
    EXPECT_EQ(crypto::eaxOpen(nonce.data(), nonce.size(), header.data(), header.size(), msg.data(),
                              len, sealed.data() + len, 16, eax),
              1);
  }
}

// Pieces of every awkward size give the same result as one call, on both
// the encrypting and the decrypting side.
TEST(EaxContext, PiecesGiveTheSameResult) {
  // The sizes sit just below, at and above the 16-byte block, with single bytes and several blocks
  // in between. They add up to 156, so the 200-byte message runs through the list into a second
  // round.
  const size_t kPieces[] = {1, 15, 16, 17, 3, 32, 1, 64, 7};
  std::vector<unsigned char> msg(200), header(50);
  for (size_t i = 0; i < msg.size(); i++)
    msg[i] = static_cast<unsigned char>(i * 13);
  for (size_t i = 0; i < header.size(); i++)
    header[i] = static_cast<unsigned char>(i);
  const auto key = fromHex(kKey256);
  const unsigned char nonce[16] = {9};

  crypto::EaxContext whole;
  whole.setKey(key.data(), key.size());
  std::vector<unsigned char> expected = msg;
  unsigned char expectedTag[16];
  crypto::eaxSeal(nonce, 16, header.data(), header.size(), expected.data(), expected.size(),
                  expectedTag, 16, whole);

  crypto::EaxContext enc, dec;
  enc.setKey(key.data(), key.size());
  dec.setKey(key.data(), key.size());
  enc.start(nonce, 16);
  dec.start(nonce, 16);
  for (size_t off = 0, i = 0; off < header.size(); i++) {
    // The last piece is cut to what is left: the 50-byte header goes in as 1, 15, 16, 17 and then
    // 1 instead of 3.
    size_t n = std::min(kPieces[i % std::size(kPieces)], header.size() - off);
    enc.header(header.data() + off, n);
    dec.header(header.data() + off, n);
    off += n;
  }
  std::vector<unsigned char> data = msg;
  for (size_t off = 0, i = 0; off < data.size(); i++) {
    size_t n = std::min(kPieces[i % std::size(kPieces)], data.size() - off);
    enc.encrypt(data.data() + off, n);
    off += n;
  }
  EXPECT_EQ(toHex(data), toHex(expected));
  // Starting at index 3 makes the decrypting pieces 17, 3, 32 and so on, so their boundaries
  // differ from those used to encrypt.
  for (size_t off = 0, i = 3; off < data.size(); i++) {
    size_t n = std::min(kPieces[i % std::size(kPieces)], data.size() - off);
    dec.decrypt(data.data() + off, n);
    off += n;
  }
  EXPECT_EQ(toHex(data), toHex(msg));
  unsigned char encTag[16], decTag[16];
  enc.finish(encTag, 16);
  // The EAX tag covers the ciphertext, so decrypt has to authenticate its input before overwriting
  // it; otherwise this tag would differ.
  dec.finish(decTag, 16);
  EXPECT_EQ(toHex(encTag, 16), toHex(expectedTag, 16));
  EXPECT_EQ(toHex(decTag, 16), toHex(expectedTag, 16));
}

// A context written mid-message continues in a new object exactly.
TEST(EaxContext, StateRecordContinuesTheMessage) {
  const auto key = fromHex(kKey256);
  const unsigned char nonce[16] = {1, 2, 3};
  std::vector<unsigned char> msg(77, 0x5a), expected = msg;
  unsigned char expectedTag[16];
  crypto::EaxContext whole;
  whole.setKey(key.data(), key.size());
  crypto::eaxSeal(nonce, 16, nonce, 3, expected.data(), expected.size(), expectedTag, 16, whole);

  crypto::EaxContext first;
  first.setKey(key.data(), key.size());
  first.start(nonce, 16);
  first.header(nonce, 3);
  // 21 bytes are one block and 5 bytes, so the state is saved with a block half done, the hardest
  // place to resume.
  first.encrypt(msg.data(), 21);
  rdr::MemOutStream out;
  first.serialize(out);
  // 112 bytes come before the key record, then its length byte, the 32-byte key and 24 bytes more:
  // 169 in all. A change of layout shows up here.
  EXPECT_EQ(out.length(), 112 + 1 + 32 + 24);

  crypto::EaxContext second;
  rdr::MemInStream in(out.data(), out.length());
  // second never gets setKey or start: the key and the position in the message both come from the
  // record.
  second.unserialize(in);
  second.encrypt(msg.data() + 21, msg.size() - 21);
  unsigned char tag[16];
  second.finish(tag, 16);
  EXPECT_EQ(toHex(msg), toHex(expected));
  EXPECT_EQ(toHex(tag, 16), toHex(expectedTag, 16));
}

TEST(EaxContext, StateRecordWithBadKeyLengthIsRefused) {
  crypto::EaxContext eax;
  const auto key = fromHex(kKey256);
  eax.setKey(key.data(), key.size());
  rdr::MemOutStream out;
  eax.serialize(out);
  // 24 bytes is a valid AES-192 key length, yet unserialize refuses it. The offset is the 112
  // bytes that come before the key record.
  out.data()[112] = 24;  // the AES key record's length byte
  crypto::EaxContext other;
  rdr::MemInStream in(out.data(), out.length());
  try {
    other.unserialize(in);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Bad AES key length in cipher state");
  }
}

}  // namespace
