/*
 * Checks HMAC, HKDF and PBKDF2 against fixed answers, plus two behaviours that have no table:
 * carrying a half-finished HMAC over to another object, and a PBKDF2 run that settles its own
 * round count and salt. The table loops decode a row, run the primitive and compare the result as
 * hex text, under a trace that names the row. The namespace-level strings are built at start-up in
 * the order they are defined, so a string that a table copies has to stand above that table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestHex.h"
#include "crypto/Hmac.h"
#include "crypto/HmacMd5.h"
#include "crypto/KeyDerivation.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using crypto_test::fromHex;
using crypto_test::toHex;

namespace {

// Takes the length from strlen, so it suits text without NUL bytes. "Jefe" becomes "4a656665".
std::string textHex(const char* text) {
  return toHex(text, strlen(text));
}

// One row for Hmac or HmacMd5. The bits field is the digest length, so mac holds bits / 4 hex
// digits: 56 for 224 bits, 32 for the 128 bits of MD5.
struct HmacCase {
  const char* name;
  int bits;
  std::string key;   // hex
  std::string data;  // hex
  const char* mac;
};

const std::string kKey1 = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
const std::string kData1 = textHex("Hi There");
const std::string kKey2 = textHex("Jefe");
const std::string kData2 = textHex("what do ya want for nothing?");
// Forty letters "a" are already hex here: they decode to 20 bytes of 0xaa, so this string must not
// go through textHex.
const std::string kKey3(40, 'a');
// Here n counts bytes, not characters: repeatHex("dd", 50) gives 100 digits, which decode to 50
// bytes.
std::string repeatHex(const char* byte, int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += byte;
  return s;
}
const std::string kData3 = repeatHex("dd", 50);
const std::string kKey4 = "0102030405060708090a0b0c0d0e0f10111213141516171819";
const std::string kData4 = repeatHex("cd", 50);
// 131 bytes is more than the 64-byte block of SHA-224 and SHA-256 and also more than the 128-byte
// block of SHA-384 and SHA-512, so one key forces the hash-the-key-first path for these four
// sizes.
const std::string kKey131 = repeatHex("aa", 131);
const std::string kData6 = textHex("Test Using Larger Than Block-Size Key - Hash Key First");
// At 152 bytes this is longer than a 128-byte block, so the data too runs over a block boundary
// with each digest it is used with.
const std::string kData7 = textHex(
    "This is a test using a larger than block-size key and a larger than block-size data. The key "
    "needs to be hashed before being used by the HMAC algorithm.");
// 80 bytes is enough to exceed the 64-byte block of SHA-1 and MD5, which are the digests this key
// is used with.
const std::string kKey80 = repeatHex("aa", 80);

// RFC 4231 (SHA-2) and RFC 2202 (SHA-1) test cases.
const HmacCase kHmacCases[] = {
    {"4231-1", 224, kKey1, kData1, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {"4231-1", 256, kKey1, kData1,
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {"4231-1", 384, kKey1, kData1,
     "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa"
     "9cb6"},
    {"4231-1", 512, kKey1, kData1,
     "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3"
     "f4e4be9d914eeb61f1702e696c203a126854"},
    {"4231-2", 256, kKey2, kData2,
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {"4231-2", 512, kKey2, kData2,
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0"
     "e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {"4231-3", 256, kKey3, kData3,
     "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {"4231-4", 384, kKey4, kData4,
     "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674"
     "cffb"},
    {"4231-6", 224, kKey131, kData6, "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {"4231-6", 256, kKey131, kData6,
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {"4231-6", 384, kKey131, kData6,
     "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f4"
     "4952"},
    {"4231-6", 512, kKey131, kData6,
     "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a"
     "1e5295e64f73f63f0aec8b915a985d786598"},
    {"4231-7", 256, kKey131, kData7,
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {"4231-7", 512, kKey131, kData7,
     "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4"
     "de15134676fb6de0446065c97440fa8c6a58"},
    {"2202-1", 160, kKey1, kData1, "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"2202-2", 160, kKey2, kData2, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {"2202-6", 160, kKey80, kData6, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"2202-7", 160, kKey80,
     textHex("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
};

TEST(Hmac, KnownAnswers) {
  for (const auto& c : kHmacCases) {
    // A name alone does not identify a row, since 4231-1 stands in the table four times; the
    // digest size tells them apart.
    SCOPED_TRACE(testing::Message() << c.name << " SHA-" << c.bits);
    auto key = fromHex(c.key), data = fromHex(c.data);
    crypto::Hmac hmac(c.bits, key.data(), key.size());
    hmac.update(data.data(), data.size());
    // Sized for the longest digest, 512 / 8 = 64 bytes. For a shorter one the comparison below
    // reads just the first bits / 8 bytes, for example 28 for SHA-224.
    unsigned char mac[64];
    hmac.finish(mac, sizeof(mac));
    EXPECT_EQ(toHex(mac, c.bits / 8), c.mac);
    // reset() starts the next message with the same key.
    hmac.reset();
    // The same data again must give the same MAC, so a lost key or bytes left over from the first
    // message would show up as a difference.
    hmac.update(data.data(), data.size());
    hmac.finish(mac, sizeof(mac));
    EXPECT_EQ(toHex(mac, c.bits / 8), c.mac);
  }
}

// RFC 2202 HMAC-MD5 cases.
const HmacCase kHmacMd5Cases[] = {
    {"2202-1", 128, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", kData1, "9294727a3638bb1c13f48ef8158bfc9d"},
    {"2202-2", 128, kKey2, kData2, "750c783e6ab0b503eaa86e310a5db738"},
    {"2202-6", 128, kKey80, kData6, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
};

TEST(HmacMd5, KnownAnswers) {
  for (const auto& c : kHmacMd5Cases) {
    SCOPED_TRACE(c.name);
    auto key = fromHex(c.key), data = fromHex(c.data);
    crypto::HmacMd5 hmac(key.data(), key.size());
    hmac.update(data.data(), data.size());
    // MD5 has one digest size, so this loop works with a fixed 16 bytes and does not read the
    // row's bits field.
    unsigned char mac[16];
    hmac.finish(mac, sizeof(mac));
    EXPECT_EQ(toHex(mac, 16), c.mac);
  }
}

// Splits the 4231-6 message for SHA-512 between two objects, with the serialized state as the
// link. The MAC must equal that of the unbroken message, which holds only if the record carries
// the effect of the key, the hash state and the bytes not yet hashed.
TEST(Hmac, StateRecordContinuesTheMessage) {
  auto key = fromHex(kKey131);
  crypto::Hmac first(512, key.data(), key.size());
  // 17 bytes do not fill a 128-byte block, so the state is saved with a partial block pending.
  first.update("Test Using Larger", 17);
  rdr::MemOutStream out;
  first.serialize(out);
  // Pins the size of the record at 465 bytes, so a change to the serialized layout is noticed
  // here.
  EXPECT_EQ(out.length(), 209 + 256);
  // Gets the digest size but no key; what it needs from the key has to arrive through unserialize.
  crypto::Hmac second(512);
  rdr::MemInStream in(out.data(), out.length());
  second.unserialize(in);
  // Begins with the space that follows "Larger", so the two parts join without a gap or an
  // overlap.
  const char* rest = " Than Block-Size Key - Hash Key First";
  second.update(rest, strlen(rest));
  unsigned char mac[64];
  second.finish(mac, sizeof(mac));
  EXPECT_EQ(
      toHex(mac, 64),
      "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd221"
      "5d6a1e5295e64f73f63f0aec8b915a985d786598");
}

// One HKDF row, with ikm, salt, info and okm in hex.
struct HkdfCase {
  const char* name;
  int bits;
  std::string ikm, salt, info;
  // Output length in bytes, half the number of digits in okm. 42 bytes need two blocks of SHA-256
  // (32 + 10) but three of SHA-1 (20 + 20 + 2), and 0 asks for an empty result.
  int length;
  const char* okm;
};

// RFC 5869 test cases 1 to 4; the last row keeps 33 bytes of two blocks
// (computed with python3's hmac module).
const HkdfCase kHkdfCases[] = {
    {"5869-1", 256, repeatHex("0b", 22), "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"5869-2", 256,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d"
     "2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
     "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d"
     "8e8f909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
     "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdd"
     "dedfe0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     82,
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e59"
     "0e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"5869-3", 256, repeatHex("0b", 22), "", "", 42,
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    {"5869-4", 160, repeatHex("0b", 11), "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
     "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
    {"two blocks", 256, "6b", "73", "69", 33,
     "02b0929a9d46e9236e23320ea2a8c3b46b410a54f1d138fb3a26f1792fecdf1e52"},
    {"empty", 256, "6b", "73", "69", 0, ""},
};

TEST(Hkdf, KnownAnswers) {
  for (const auto& c : kHkdfCases) {
    SCOPED_TRACE(c.name);
    auto ikm = fromHex(c.ikm), salt = fromHex(c.salt), info = fromHex(c.info);
    // The salt goes in before the ikm, the reverse of the order in HkdfCase. In row 5869-3 salt
    // and info are empty vectors, whose data() may be null, so the lengths of 0 have to decide.
    plat::MBuf<unsigned char> okm = crypto::hkdf(c.bits, c.length, salt.data(), salt.size(),
                                                 ikm.data(), ikm.size(), info.data(), info.size());
    // The comparison below takes its length from okm itself, so a wrong length stops the test here
    // with a clearer message.
    ASSERT_EQ(okm.length(), c.length);
    EXPECT_TRUE(okm.isSecure());
    EXPECT_EQ(toHex(okm.data(), okm.length()), c.okm);
  }
}

// One PBKDF2 row. Password and salt are raw bytes with explicit lengths because one row has NUL
// bytes inside: strlen would see 4 of the 9 bytes of "pass\0word".
struct Pbkdf2Case {
  const char* password;
  size_t passwordLength;
  const char* salt;
  size_t saltLength;
  int rounds;
  int bits;
  // Output bytes, independent of the digest size. 25 bytes with SHA-1 take one 20-byte block and 5
  // bytes of a second, while 16 bytes cut the first block short.
  int length;
  const char* key;
};

// RFC 6070 (SHA-1); SHA-256 and SHA-512 rows computed with python3's
// hashlib.pbkdf2_hmac.
const Pbkdf2Case kPbkdf2Cases[] = {
    {"password", 8, "salt", 4, 1, 160, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {"password", 8, "salt", 4, 2, 160, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
    {"password", 8, "salt", 4, 4096, 160, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
    {"passwordPASSWORDpassword", 24, "saltSALTsaltSALTsaltSALTsaltSALTsalt", 36, 4096, 160, 25,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {"pass\0word", 9, "sa\0lt", 5, 4096, 160, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    {"password", 8, "salt", 4, 4096, 256, 32,
     "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    {"passwordPASSWORDpassword", 24, "saltSALTsaltSALTsaltSALTsaltSALTsalt", 36, 4096, 256, 40,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
    {"password", 8, "salt", 4, 1, 512, 64,
     "867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252c02d470a285a0501bad999bfe943"
     "c08f050235d7d68b1da55e63f73b60a57fce"},
    {"password", 8, "salt", 4, 2, 512, 64,
     "e1d9c16aa681708a45f5c7c4e215ceb66e011a2e9f0040713f18aefdb866d53cf76cab2868a39b9f7840edce4fef"
     "5a82be67335c77a6068e04112754f27ccf4e"},
};

TEST(Pbkdf2, KnownAnswers) {
  for (const auto& c : kPbkdf2Cases) {
    // The password is streamed as a C string, so the row with the NUL bytes shows up as "pass" in
    // a trace.
    SCOPED_TRACE(testing::Message() << c.password << " " << c.rounds << " SHA-" << c.bits);
    // The output length comes before the digest size; both are ints, so swapping them would still
    // compile.
    crypto::Pbkdf2Result r = crypto::pbkdf2(c.password, c.passwordLength, c.salt, c.saltLength,
                                            c.rounds, c.length, c.bits);
    EXPECT_EQ(toHex(r.key.data(), r.key.length()), c.key);
    EXPECT_EQ(r.rounds, c.rounds);
    // Both strings are built with explicit lengths so that a salt such as "sa\0lt" is compared
    // past its NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.salt.data()), r.salt.length()),
              std::string(c.salt, c.saltLength));
  }
}

// Random salts rule out a fixed answer, so the timed result is checked by feeding its own salt and
// round count to pbkdf2.
TEST(Pbkdf2, TimedRunsWholeBatchesWithARandomSalt) {
  crypto::Pbkdf2Result a = crypto::pbkdf2Timed("pw", 2, 32, 16, 0, 256);
  crypto::Pbkdf2Result b = crypto::pbkdf2Timed("pw", 2, 32, 16, 0, 256);
  // With 0 as the fifth argument the run must end at exactly 10000 rounds.
  EXPECT_EQ(a.rounds, 10000);
  // The next line reads 16 salt bytes, so a shorter salt has to end the test first.
  ASSERT_EQ(a.salt.length(), 16);
  EXPECT_NE(toHex(a.salt.data(), 16), toHex(b.salt.data(), 16));
  crypto::Pbkdf2Result check =
      crypto::pbkdf2("pw", 2, a.salt.data(), a.salt.length(), a.rounds, 32, 256);
  EXPECT_EQ(toHex(a.key.data(), 32), toHex(check.key.data(), 32));
}

}  // namespace
