/*
 * Runs AES-GCM and the AES key schedule against published answers and moves half-finished state
 * between objects. Inputs and expected values are hex text, turned into bytes by fromHex and
 * compared again as text through toHex, so a mismatch prints readably. The vector table feeds both
 * the one-call encryption and the start, update, finish sequence, and its last entry also drives
 * the state test. Both state tests write a record to a memory stream and load it into an object
 * that was never given a key.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHex.h"
#include "crypto/AesGcm.h"
#include "crypto/AesKeySchedule.h"
#include "crypto/MbedTlsException.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using crypto_test::fromHex;
using crypto_test::toHex;

namespace {

// The byte strings are in hex. The length of the key alone picks the AES size: 32 digits give
// AES-128, 64 give AES-256.
struct GcmCase {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* ad;
  const char* cipher;
  const char* tag;
};

// 64 bytes, exactly four cipher blocks, so the cases using it end on a block boundary.
#define P3                                                                                   \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24" \
  "49a6b525b16aedf5aa0de657ba637b391aafd255"
// The first 60 bytes of P3: three full blocks and 12 bytes more, which makes the last block a
// partial one.
#define P4                                                                                   \
  "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24" \
  "49a6b525b16aedf5aa0de657ba637b39"
// 16 bytes. Written as K3 K3, the adjacent literals join into one 32-byte key.
#define K3 "feffe9928665731c6d6a8f9467308308"
#define AD "feedfacedeadbeeffeedfacedeadbeefabaddad2"

// The test vectors of the GCM paper (McGrew, Viega: "The Galois/Counter Mode
// of Operation"), its test cases 1 to 4 and 13 to 16.
const GcmCase kGcmCases[] = {
    {"1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"2", "00000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {"3", K3, "cafebabefacedbaddecaf888", P3, "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
     "ac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"4", K3, "cafebabefacedbaddecaf888", P4, AD,
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5a"
     "ac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", K3 K3, "cafebabefacedbaddecaf888", P3, "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", K3 K3, "cafebabefacedbaddecaf888", P4, AD,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, PaperTestVectors) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    auto key = fromHex(c.key), iv = fromHex(c.iv), plain = fromHex(c.plain), ad = fromHex(c.ad);
    crypto::AesGcm gcm;
    gcm.setKey(key.data(), int(key.size()));
    std::vector<unsigned char> out(plain.size());
    unsigned char tag[16];
    gcm.cryptAndTag(crypto::AesGcm::kEncrypt, iv.data(), iv.size(), ad.data(), ad.size(),
                    plain.data(), out.data(), plain.size(), tag, 16);
    EXPECT_EQ(toHex(out), c.cipher);
    EXPECT_EQ(toHex(tag, 16), c.tag);

    // Incremental decryption in whole blocks gives the plaintext back.
    gcm.start(crypto::AesGcm::kDecrypt, iv.data(), iv.size(), ad.data(), ad.size());
    std::vector<unsigned char> back(out.size());
    // Rounds down to a multiple of 16, because only the last update of a message may end inside a
    // block here. For 60 bytes, whole is 48 and the second update takes the other 12; for 64 bytes
    // the second update has length 0.
    size_t whole = out.size() & ~size_t(15);
    gcm.update(out.data(), back.data(), whole);
    gcm.update(out.data() + whole, back.data() + whole, out.size() - whole);
    gcm.finish(tag, 16);
    EXPECT_EQ(toHex(back), c.plain);
    EXPECT_EQ(toHex(tag, 16), c.tag);
  }
}

// The state record holds the cipher's logical state, so a message begun in
// one object finishes in another.
TEST(AesGcm, StateRecordContinuesAMessage) {
  // Index 7 is the entry named "16": a 32-byte key, 20 bytes of additional data and a 60-byte
  // text, so the continued part ends in a partial block.
  const GcmCase& c = kGcmCases[7];
  auto key = fromHex(c.key), iv = fromHex(c.iv), plain = fromHex(c.plain), ad = fromHex(c.ad);
  crypto::AesGcm first;
  first.setKey(key.data(), int(key.size()));
  first.start(crypto::AesGcm::kEncrypt, iv.data(), iv.size(), ad.data(), ad.size());
  std::vector<unsigned char> out(plain.size());
  // Stops after two full blocks, so no partial block is pending when the state is written.
  first.update(plain.data(), out.data(), 32);
  rdr::MemOutStream state;
  first.serialize(state);
  // 98 bytes for this 32-byte key. A change to the layout of the record shows up here.
  EXPECT_EQ(state.length(), 1 + 32 + 1 + 8 + 8 + 48);

  crypto::AesGcm second;
  rdr::MemInStream in(state.data(), state.length());
  // No setKey or start comes before this: the key, the position in the message and the running tag
  // must all come out of the record.
  second.unserialize(in);
  second.update(plain.data() + 32, out.data() + 32, plain.size() - 32);
  unsigned char tag[16];
  second.finish(tag, 16);
  EXPECT_EQ(toHex(out), c.cipher);
  EXPECT_EQ(toHex(tag, 16), c.tag);
}

TEST(AesGcm, LibraryErrorsNameTheCall) {
  crypto::AesGcm gcm;
  const unsigned char key[16] = {};
  gcm.setKey(key, 16);
  unsigned char tag[16];
  try {
    // An IV of length 0 is what the library refuses. The key array merely serves as a non-null IV
    // pointer.
    gcm.cryptAndTag(crypto::AesGcm::kEncrypt, key, 0, nullptr, 0, nullptr, nullptr, 0, tag, 16);
    FAIL() << "no exception";
  } catch (crypto::MbedTlsException& e) {
    // rfind with position 0 can match only at the start of the message, so the result is 0 when
    // the text begins with the call's name and npos otherwise.
    EXPECT_EQ(std::string(e.message()).rfind("mbedtls_gcm_crypt_and_tag: ", 0), 0u) << e.message();
    EXPECT_STREQ(e.type(), "MbedTls");
    EXPECT_NE(e.code(), 0);
  }
}

TEST(AesKeySchedule, RestoredScheduleEncryptsAlike) {
  const auto key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  crypto::AesKeySchedule aes;
  aes.setKey(key.data(), int(key.size()));
  rdr::MemOutStream state;
  aes.serialize(state);
  crypto::AesKeySchedule copy;
  rdr::MemInStream in(state.data(), state.length());
  copy.unserialize(in);
  // FIPS 197 C.3: AES-256 of 00112233..ff.
  auto block = fromHex("00112233445566778899aabbccddeeff");
  unsigned char a[16], b[16];
  aes.encryptBlock(block.data(), a);
  copy.encryptBlock(block.data(), b);
  EXPECT_EQ(toHex(a, 16), "8ea2b7ca516745bfeafc49904b496089");
  // The first check ties the original to the published answer; this one ties the restored copy to
  // the original.
  EXPECT_EQ(toHex(b, 16), toHex(a, 16));
}

}  // namespace
