/*
 * Checks the SHA family and MD5 against published digests, and the rules around them: reuse after
 * reset, moving a half-finished hash to another object, hashing a whole stream, and the aborts on
 * a forbidden size or a short output buffer. The one-call helper shaHex is tied to the published
 * digests first and then serves as the reference for the state and stream tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestHex.h"
#include "crypto/Md5.h"
#include "crypto/Sha.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using crypto_test::toHex;

namespace {

std::string shaHex(int bits, const std::string& msg) {
  // The second argument is the permission that 160 bits needs; the other sizes work without it.
  crypto::Sha sha(bits, true);
  sha.update(msg.size(), msg.data());
  // Room for the largest digest, 64 bytes; only the first bits / 8 are turned into hex.
  unsigned char out[64];
  sha.final(out, sizeof(out));
  return toHex(out, bits / 8);
}

// 56 bytes. With the padding byte and the 8-byte length that makes 65, one more than a 64-byte
// block, so the padding spills into a second block. The 112 bytes of k896 do the same to the
// 128-byte blocks of SHA-384 and SHA-512: 112 + 1 + 16 = 129.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rsmnopqrstnopqrstu";

// FIPS 180-4 examples.
struct ShaCase {
  int bits;
  const std::string* msg;
  const char* digest;
};
const std::string kAbc = "abc";
const std::string kEmpty = "";
const ShaCase kShaCases[] = {
    {160, &kAbc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {160, &k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {224, &kAbc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {224, &k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {256, &kAbc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {256, &k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {256, &kEmpty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {384, &kAbc,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c8"
     "25a7"},
    {384, &k896,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa9174"
     "6039"},
    {512, &kAbc,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fe"
     "ebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {512, &k896,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5"
     "433ac7d329eeb6dd26545e96e55b874be909"},
};

TEST(Sha, KnownAnswers) {
  for (const auto& c : kShaCases) {
    SCOPED_TRACE(testing::Message() << c.bits << " " << *c.msg);
    EXPECT_EQ(shaHex(c.bits, *c.msg), c.digest);
  }
}

TEST(Sha, ResetStartsAFreshMessage) {
  crypto::Sha sha(256);
  sha.update(5, "junk!");
  unsigned char out[32];
  sha.final(out, sizeof(out));
  // Needed between messages: the "junk!" before it must leave no trace in the next digest.
  sha.reset();
  sha.update(3, "abc");
  sha.final(out, sizeof(out));
  EXPECT_EQ(toHex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

struct StateCase {
  int bits;
  int stateLen;
};
const StateCase kStateCases[] = {{160, 92}, {224, 105}, {256, 105}, {384, 209}, {512, 209}};

TEST(Sha, StateMovesToAnotherObject) {
  for (const auto& c : kStateCases) {
    SCOPED_TRACE(c.bits);
    crypto::Sha first(c.bits, true);
    // Stops in the middle of a block, so the two buffered bytes must travel in the record along
    // with the count.
    first.update(2, "ab");
    rdr::MemOutStream out;
    first.writeState(out);
    ASSERT_EQ(out.length(), c.stateLen);
    // Byte count 2 in the first (little-endian) word.
    EXPECT_EQ(static_cast<unsigned char>(out.data()[0]), 2);
    // The rest of the byte count is zero. The count takes 16 bytes for SHA-384 and SHA-512, and 8
    // for the smaller sizes.
    for (int i = 1; i < (c.bits > 256 ? 16 : 8); i++)
      EXPECT_EQ(out.data()[i], 0) << i;

    // Has the same digest size as the writer, whose record length depends on it.
    crypto::Sha second(c.bits, true);
    rdr::MemInStream in(out.data(), out.length());
    second.readState(in);
    second.update(1, "c");
    unsigned char digest[64];
    second.final(digest, sizeof(digest));
    EXPECT_EQ(toHex(digest, c.bits / 8), shaHex(c.bits, "abc"));
  }
}

TEST(Sha, OfStreamDigestsEverything) {
  // Much longer than one hash block and not a multiple of 64, so the last block is a partial one
  // (10000 = 156 * 64 + 16).
  std::string data(10000, 'x');
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char(i * 7);
  rdr::MemInStream in(data.data(), int(data.size()));
  plat::MBuf<unsigned char> digest = crypto::shaOfStream(256, in);
  ASSERT_EQ(digest.length(), 32);
  EXPECT_EQ(toHex(digest.data(), 32), shaHex(256, data));
}

TEST(ShaDeathTest, Sha1NeedsPermission) {
  EXPECT_DEATH(crypto::Sha(160), "digestBits == 160 && allowSha1ForLegacyCode");
  // 128 is refused even with the permission flag. The matched text comes from the end of the
  // condition that lists the allowed sizes.
  EXPECT_DEATH(crypto::Sha(128, true), "digestBits == 512");
}

TEST(ShaDeathTest, FinalIntoShortBufferAborts) {
  crypto::Sha sha(256);
  // One byte less than the 32 that a SHA-256 digest takes.
  unsigned char out[31];
  EXPECT_DEATH(sha.final(out, sizeof(out)), "bufSize >= digestBits/8");
}

// RFC 1321 test suite.
struct Md5Case {
  const char* msg;
  const char* digest;
};
const Md5Case kMd5Cases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, KnownAnswers) {
  crypto::Md5 md5;
  for (const auto& c : kMd5Cases) {
    SCOPED_TRACE(c.msg);
    // One object serves all the cases, so each digest also shows that reset cleared the message
    // before it.
    md5.reset();
    md5.update(strlen(c.msg), c.msg);
    unsigned char out[16];
    md5.final(out, sizeof(out));
    EXPECT_EQ(toHex(out, 16), c.digest);
  }
}

TEST(Md5DeathTest, FinalIntoShortBufferAborts) {
  crypto::Md5 md5;
  // One byte short of the 16-byte digest.
  unsigned char out[15];
  EXPECT_DEATH(md5.final(out, sizeof(out)), "bufSize >= 16");
}

}  // namespace
