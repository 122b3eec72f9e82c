#include "plat/svc/Uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "plat/Exception.h"
#include "plat/String.h"

namespace {

std::string text(const plat::Uuid& u, bool withDashes = true) {
  return plat::String::adopt(u.toString(withDashes)).str();
}

const uint8_t kBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(Uuid, GenerateSetsVersion4AndVariantBits) {
  std::set<plat::Uuid> seen;
  for (int i = 0; i < 32; i++) {
    plat::Uuid u = plat::Uuid::generate();
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] >> 6, 2);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 32u);  // random, so no repeats
}

TEST(Uuid, FromBytesSetsTheSameBits) {
  plat::Uuid u = plat::Uuid::fromBytes(kBytes);
  EXPECT_EQ(text(u), "00112233-4455-4677-8899-aabbccddeeff");
}

TEST(Uuid, TextFormsHaveDashesAtFixedPlaces) {
  plat::Uuid u = plat::Uuid::generate();
  std::string dashed = text(u);
  ASSERT_EQ(dashed.size(), 36u);
  for (size_t i = 0; i < dashed.size(); i++) {
    SCOPED_TRACE(i);
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(dashed[i], '-');
    else
      EXPECT_TRUE(std::strchr("0123456789abcdef", dashed[i]) && dashed[i]);
  }
  std::string plain = text(u, false);
  EXPECT_EQ(plain.size(), 32u);
  EXPECT_EQ(plain.find('-'), std::string::npos);
}

TEST(Uuid, DefaultIsNil) {
  plat::Uuid u;
  EXPECT_TRUE(u.isNil());
  EXPECT_EQ(text(u), "00000000-0000-0000-0000-000000000000");
}

struct ParseCase {
  const char* text;
  bool ok;
  const char* canonical;  // 36-character form of the result
};
const ParseCase kParses[] = {
    {"00112233-4455-6677-8899-aabbccddeeff", true, "00112233-4455-6677-8899-aabbccddeeff"},
    {"00112233445566778899AABBCCDDEEFF", true, "00112233-4455-6677-8899-aabbccddeeff"},
    {"-00-11-22-33-44-55-66-77-88-99-aa-bb-cc-dd-ee-ff", true,
     "00112233-4455-6677-8899-aabbccddeeff"},
    {"0011-2233-4455-6677-8899-aabb-ccdd-eeff", true, "00112233-4455-6677-8899-aabbccddeeff"},
    {"", true, "00000000-0000-0000-0000-000000000000"},
    {nullptr, true, "00000000-0000-0000-0000-000000000000"},
    {"00112233-4455-6677-8899-aabbccddee", false, nullptr},      // 15 bytes
    {"00112233-4455-6677-8899-aabbccddeeff00", false, nullptr},  // 17 bytes
    {"00112233-4455-6677-8899-aabbccddeef", false, nullptr},     // half a byte
    {"00112233-4455-6677-8899-aabbccddeeff-", false, nullptr},   // dash after the end
    {"00112233--4455-6677-8899-aabbccddeeff", false, nullptr},   // two dashes
    {"0-0112233-4455-6677-8899-aabbccddeeff", false, nullptr},   // dash inside a byte
    {"g0112233-4455-6677-8899-aabbccddeeff", false, nullptr},
    {" 00112233-4455-6677-8899-aabbccddeeff", false, nullptr},
};

TEST(Uuid, TryParseReadsSixteenBytesWithOptionalDashes) {
  for (const auto& c : kParses) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    plat::Uuid out = plat::Uuid::fromBytes(kBytes);
    plat::Uuid before = out;
    EXPECT_EQ(plat::Uuid::tryParse(out, c.text), c.ok);
    if (c.ok) {
      EXPECT_EQ(text(out), c.canonical);
      EXPECT_EQ(plat::Uuid::parse(c.text), out);
    } else {
      EXPECT_EQ(out, before);
      try {
        plat::Uuid::parse(c.text);
        ADD_FAILURE() << "no exception";
      } catch (const plat::Exception& e) {
        EXPECT_EQ(std::string(e.message()), std::string("Invalid Uuid '") + c.text + "'");
      }
    }
  }
}

TEST(Uuid, TextRoundTrips) {
  for (int i = 0; i < 16; i++) {
    plat::Uuid u = plat::Uuid::generate();
    for (bool dashes : {true, false}) {
      SCOPED_TRACE(dashes);
      plat::Uuid back;
      ASSERT_TRUE(plat::Uuid::tryParse(back, text(u, dashes).c_str()));
      EXPECT_EQ(back, u);
    }
  }
}

TEST(Uuid, OrderIsByteWise) {
  plat::Uuid a = plat::Uuid::parse("00000000-0000-0000-0000-0000000000ff");
  plat::Uuid b = plat::Uuid::parse("00000000-0000-0000-0000-000000000100");
  plat::Uuid c = plat::Uuid::parse("80000000-0000-0000-0000-000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);  // bytes compare unsigned
  EXPECT_NE(a, b);
}

}  // namespace
