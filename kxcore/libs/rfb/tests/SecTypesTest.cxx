// The security-type table: names, numbers, strengths, level texts,
// families and the SecurityTypes syntax.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loc/LocaleSetter.h"
#include "rfb/secTypes.h"

namespace {

TEST(SecTypes, ParsingLists) {
  struct Case {
    const char* text;
    std::vector<uint32_t> types;
  };
  // A bare family name yields its types at both key sizes. A size keeps exact matches and a plus
  // keeps that size and above, so "RA2:128" gives 13 and 5, while "RA2:128+" adds 133 and 129. An
  // unusable entry drops out alone, and duplicates stay.
  const Case cases[] = {
      {"RA2", {13, 133, 5, 129}},
      {"RA2:128", {13, 5}},
      {"RA2:256", {133, 129}},
      {"RA2:128+", {13, 133, 5, 129}},
      {"RA2:256+", {133, 129}},
      {"RA2ne", {6, 130}},
      {"SSO:256", {134, 131}},
      {"ra2ne_128", {6}},
      {"none,None", {1, 1}},
      {"RA2_128, None", {5}},  // " None" is no name
      {"RA2:", {}},
      {"RA2:abc", {}},
      {"Foo", {}},
      {"", {}},
      {"RA2:0", {}},
      {"RA2:0+", {13, 133, 5, 129}},
      {"rA2r: +128", {13}},     // blanks and a sign before the digits
      {"RA2:99999999999", {}},  // beyond 32 bits
      {",ZelAuth,,SSOne", {2, 12, 132}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The 99 put in beforehand proves that parsing appends: rows with no types must leave it as
    // the sole element.
    std::vector<uint32_t> list = {99};
    rfb::parseSecTypes(c.text, list);
    std::vector<uint32_t> expected = {99};
    expected.insert(expected.end(), c.types.begin(), c.types.end());
    EXPECT_EQ(list, expected);
  }
}

TEST(SecTypes, NumbersNamesAndStrengths) {
  // The level texts below are compared in English, so the locale is fixed first.
  loc::LocaleSetter english("en_US");
  struct Case {
    uint32_t number;
    const char* name;
    int keyBits;
    int encryptionBits;
    const char* level;
  };
  // Level text follows encryption bits, not key bits: type 6 has a 128-bit key yet reads "no
  // encryption".
  const Case cases[] = {
      {1, "None", 0, 0, "no encryption"},
      {2, "ZelAuth", 0, 0, "no encryption"},
      {5, "RA2_128", 128, 128, "128-bit AES encryption"},
      {6, "RA2ne_128", 128, 0, "no encryption"},
      {14, "SSOr_128", 128, 128, "128-bit AES encryption"},
      {12, "SSOne_128", 128, 0, "no encryption"},
      {134, "SSOr_256", 256, 256, "256-bit AES encryption"},
      {130, "RA2ne_256", 256, 0, "no encryption"},
      {30, "Ard", 0, 0, "no encryption"},
      {16, "[unknown secType 16]", 0, 0, "no encryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(rfb::secTypeName(c.number).str(), c.name);
    EXPECT_EQ(rfb::secTypeKeyBits(c.number), c.keyBits);
    EXPECT_EQ(rfb::secTypeEncryptionBits(c.number), c.encryptionBits);
    EXPECT_STREQ(rfb::secTypeLevelText(c.number), c.level);
  }
  // Name lookup ignores case, and 0 means no such type, for null too.
  EXPECT_EQ(rfb::secTypeNum("ssor_256"), 134u);
  EXPECT_EQ(rfb::secTypeNum("Bogus"), 0u);
  EXPECT_EQ(rfb::secTypeNum(nullptr), 0u);
  // Stops the test on null, since the next lines index the result.
  ASSERT_TRUE(rfb::secTypeFamily("rA2R"));
  EXPECT_EQ(rfb::secTypeFamily("RA2r")[0], 13u);
  // A zero ends the family's list, here after two entries.
  EXPECT_EQ(rfb::secTypeFamily("RA2r")[2], 0u);
  EXPECT_EQ(rfb::secTypeFamily("RA3"), nullptr);
}

}  // namespace
