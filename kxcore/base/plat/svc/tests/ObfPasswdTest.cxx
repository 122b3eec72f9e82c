#include "plat/svc/ObfPasswd.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

std::string hexOf(const plat::MBuf<unsigned char>& buf) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < buf.length(); i++) {
    s += digits[buf.data()[i] >> 4];
    s += digits[buf.data()[i] & 15];
  }
  return s;
}

plat::MBuf<unsigned char> fromHex(const std::string& hex) {
  plat::MBuf<unsigned char> buf(int(hex.size() / 2));
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    buf.data()[i / 2] = (unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16);
  return buf;
}

// Obfuscated forms under the built-in key, as standard DES-ECB computes them
// under that key with each byte's bits reversed; "55544638" is "UTF8".
struct ObfCase {
  const char* passwd;
  const char* hex;
};
const ObfCase kObfuscated[] = {
    {"secret", "8c65259430cfaeca"},
    {"12345678", "2ec238e6b32c8e8f"},                   // 8 bytes: one block
    {"123456789", "2ec238e6b32c8e8fc944b9543f9b304a"},  // 9 bytes: two blocks
    {"", "62a2cd04c8535037"},                           // one block of zeros
    {"p\xc3\xa4ss", "7615f7202f42d61c55544638"},        // non-ASCII: marker
    {"\xc3\xa9", "519727e2c1ce6efb55544638"},           // one character, 12 bytes
};

TEST(ObfPasswd, ObfuscatedFormIsDesBlocksAndMarker) {
  for (const auto& c : kObfuscated) {
    SCOPED_TRACE(c.passwd);
    plat::MBuf<unsigned char> buf;
    obfuscatePasswd(buf, c.passwd);
    EXPECT_EQ(hexOf(buf), c.hex);
    EXPECT_TRUE(buf.isSecure());
  }
}

TEST(ObfPasswd, DeobfuscatingGivesThePasswordBack) {
  for (const auto& c : kObfuscated) {
    SCOPED_TRACE(c.passwd);
    plat::String back = plat::deobfuscatePasswd(fromHex(c.hex));
    ASSERT_FALSE(back.isNull());
    EXPECT_STREQ(back.get(), c.passwd);
    // Without its marker a non-ASCII password still decodes.
    std::string hex = c.hex;
    if (hex.size() % 16 == 8) {
      EXPECT_STREQ(plat::deobfuscatePasswd(fromHex(hex.substr(0, hex.size() - 8))).get(), c.passwd);
    }
  }
}

TEST(ObfPasswd, NullAndEmptyBuffersMeanNoPassword) {
  plat::MBuf<unsigned char> buf = fromHex("0102");
  obfuscatePasswd(buf, nullptr);
  EXPECT_TRUE(buf.empty());
  EXPECT_TRUE(plat::deobfuscatePasswd(buf).isNull());
}

TEST(ObfPasswd, BadLengthIsRefused) {
  const char* kBad[] = {
      "0102030405060708090a0b0c",  // 12 bytes not ending in "UTF8"
      "0102030405060708090a",      // 10 bytes
      "01",
      "0102030405060708090a0b0c0d0e0f1055544638aa",
  };
  for (const char* hex : kBad) {
    SCOPED_TRACE(hex);
    try {
      plat::deobfuscatePasswd(fromHex(hex));
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "bad obfuscated password length");
    }
  }
}

TEST(ObfPasswd, KeyIsASettingWithTheBuiltInDefault) {
  uint8_t saved[8];
  plat::getObfuscationKey(saved);
  const uint8_t kDefault[8] = {0x5c, 0x1e, 0x9a, 0x73, 0xd4, 0x20, 0x8b, 0xf6};
  EXPECT_EQ(memcmp(saved, kDefault, 8), 0);

  const uint8_t other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  plat::setObfuscationKey(other);
  plat::MBuf<unsigned char> buf;
  obfuscatePasswd(buf, "secret");
  EXPECT_NE(hexOf(buf), "8c65259430cfaeca");
  EXPECT_STREQ(plat::deobfuscatePasswd(buf).get(), "secret");
  plat::setObfuscationKey(saved);
  EXPECT_STRNE(plat::deobfuscatePasswd(buf).str(), "secret");
}

struct StreamCase {
  const char* name;
  std::string passwd;
  int wireLength;  // -1: refused
};
const StreamCase kStreamCases[] = {
    {"short", "secret", 2 + 8},
    {"510 bytes fill 512", std::string(510, 'x'), 2 + 512},
    {"512 bytes", std::string(512, 'y'), 2 + 512},
    {"513 bytes", std::string(513, 'z'), -1},
    {"non-ASCII 504 bytes and marker", std::string(502, 'a') + "\xc3\xa9", 2 + 508},
    {"non-ASCII 505 bytes and marker", std::string(503, 'a') + "\xc3\xa9", -1},
};

TEST(ObfPasswd, StreamFormIsLengthAndBytes) {
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream out;
    if (c.wireLength < 0) {
      try {
        plat::writeObfPasswd(out, c.passwd.c_str());
        ADD_FAILURE() << "no exception";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), "writeObfPasswd: password too long");
      }
      EXPECT_EQ(out.length(), 0);
      continue;
    }
    plat::writeObfPasswd(out, c.passwd.c_str());
    ASSERT_EQ(out.length(), c.wireLength);
    const unsigned char* wire = reinterpret_cast<unsigned char*>(out.data());
    EXPECT_EQ(wire[0] << 8 | wire[1], c.wireLength - 2);
    rdr::MemInStream in(out.data(), out.length());
    EXPECT_STREQ(plat::readObfPasswd(in).get(), c.passwd.c_str());
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(ObfPasswd, StreamReadRefusesBadInput) {
  struct Case {
    const char* name;
    std::string wire;
    const char* message;  // null: no password
  };
  const Case kCases[] = {
      {"zero length", std::string("\0\0", 2), nullptr},
      {"length above 512", std::string("\x02\x01", 2) + std::string(513, 'a'),
       "readObfPasswd: password too long"},
      {"length not whole blocks", std::string("\0\x05", 2) + "abcde",
       "bad obfuscated password length"},
      {"stream ends early", std::string("\0\x08", 2) + "abc", "End of in-memory input stream"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.wire.data(), int(c.wire.size()));
    try {
      plat::String s = plat::readObfPasswd(in);
      EXPECT_EQ(c.message, nullptr);
      EXPECT_TRUE(s.isNull());
    } catch (plat::Exception& e) {
      ASSERT_NE(c.message, nullptr) << e.message();
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

}  // namespace
