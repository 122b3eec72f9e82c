#include "rfb/keysymUtils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "rfb/impl/keysymUnicodeTable.h"

namespace {

TEST(Keysyms, EquivalentKeysymBothWays) {
  const struct {
    uint32_t keysym, want;
  } kCases[] = {{0xFFE2, 0xFFE1}, {0xFFE1, 0xFFE2}, {0x35, 0xFFB5},   {0xFFB5, 0x35},
                {0x41, 0},        {0xFF7E, 0xFE03}, {0xFF9F, 0xFFFF}, {0xFF8D, 0xFF0D}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(rfb::equivalentKeysym(c.keysym), c.want);
  }
}

TEST(Keysyms, Classes) {
  const struct {
    uint32_t keysym;
    bool modifier, keypad, dead, volume;
  } kCases[] = {
      {0xFFE1, true, false, false, false},     {0xFFEF, true, false, false, false},
      {0xFFF0, false, false, false, false},    {0xFF7F, true, false, false, false},
      {0xFE03, true, false, false, false},     {0xFF80, false, true, false, false},
      {0xFFBD, false, true, false, false},     {0xFFBE, false, false, false, false},
      {0xFE63, false, false, true, false},     {0x1000344, false, false, true, false},
      {0x1008FF12, false, false, false, true}, {0x1008FF14, false, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(rfb::isModifierKeysym(c.keysym), c.modifier);
    EXPECT_EQ(rfb::isKeypadKeysym(c.keysym), c.keypad);
    EXPECT_EQ(rfb::isDeadKeysym(c.keysym), c.dead);
    EXPECT_EQ(rfb::isVolumeKeysym(c.keysym), c.volume);
  }
}

TEST(Keysyms, UnicodeTableIsOneToOne) {
  std::set<uint32_t> keysyms, codes;
  for (int i = 0; i < rfb::kKeysymUnicodeCount; i++) {
    EXPECT_TRUE(keysyms.insert(rfb::kKeysymUnicode[i].keysym).second);
    EXPECT_TRUE(codes.insert(rfb::kKeysymUnicode[i].codepoint).second);
    EXPECT_EQ(rfb::unicodeToKeysym(rfb::kKeysymUnicode[i].codepoint),
              rfb::kKeysymUnicode[i].keysym);
  }
}

TEST(Keysyms, UnicodeConversions) {
  const struct {
    uint32_t keysym, code;
  } kToUnicode[] = {
      {0x41, 0x41},   {0x1F, 0},       {0x85, 0},        {0xE9, 0xE9},       {0x3C0, 0x100},
      {0x7AE, 0x385}, {0xEA1, 0x3131}, {0x20AC, 0x20AC}, {0x1000263, 0x263}, {0x1000041, 0x41},
      {0xFF08, 0x08}, {0xFF8D, 0x0A},  {0xFFB5, 0x35},   {0xFFE1, 0},        {0x12345678, 0},
  };
  for (const auto& c : kToUnicode) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(rfb::keysymToUnicode(c.keysym), c.code);
  }
  const struct {
    uint32_t code, keysym;
  } kToKeysym[] = {{0x20, 0x20},   {0xFF, 0xFF},       {0x0A, 0xFF0D},        {0x0D, 0},
                   {0x100, 0x3C0}, {0x263, 0x1000263}, {0x10FFFF, 0x110FFFF}, {0x110000, 0},
                   {0x85, 0}};
  for (const auto& c : kToKeysym) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(rfb::unicodeToKeysym(c.code), c.keysym);
  }
  EXPECT_EQ(rfb::legacyKeysym(0x1000100), 0x3C0u);
  EXPECT_EQ(rfb::legacyKeysym(0xFFE2), 0xFFE2u);
  EXPECT_EQ(rfb::normaliseKeysym(0xFFE2), 0xFFE1u);
  EXPECT_EQ(rfb::normaliseKeysym(0xFFE1), 0xFFE1u);
  EXPECT_EQ(rfb::normaliseKeysym(0xFFB1), 0x31u);
}

TEST(Keysyms, TextToKeysyms) {
  const struct {
    const char* name;
    const char* text;
    int len;  // -1: to the NUL
    bool allowControl, skip;
    std::vector<uint32_t> want;
  } kCases[] = {
      {"ascii", "ab", -1, false, false, {0x61, 0x62}},
      {"latin and beyond", "\xC3\xA9\xC4\x80\xE2\x82\xAC", -1, false, false, {0xE9, 0x3C0, 0x20AC}},
      {"control refused", "a\nb", -1, false, false, {}},
      {"control allowed", "a\nb", -1, true, false, {0x61, 0xFF0D, 0x62}},
      {"control skipped", "a\rb", -1, true, true, {0x61, 0x62}},
      {"invalid utf-8 refused",
       "a\xFF"
       "b",
       -1,
       false,
       false,
       {}},
      {"invalid utf-8 skipped",
       "a\xFF"
       "b",
       -1,
       false,
       true,
       {0x61, 0x62}},
      {"end stops early", "abc", 2, false, false, {0x61, 0x62}},
      {"cut sequence at end", "a\xC3\xA9", 2, false, true, {0x61}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const char* end = c.len < 0 ? nullptr : c.text + c.len;
    EXPECT_EQ(rfb::textToKeysyms(c.text, end, c.allowControl, c.skip), c.want);
  }
}

TEST(Keysyms, NamesAndCombos) {
  const struct {
    const char* name;
    uint32_t keysym;
  } kNames[] = {{"a", 0x61}, {"\xC3\xA9", 0xE9}, {"F1", 0xFFBE}, {"F19", 0xFFD0}, {"F20", 0},
                {"F0", 0},   {"Fx", 0},          {"ab", 0},      {"", 0}};
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rfb::keysymFromName(c.name), c.keysym);
  }
  const struct {
    uint32_t flags;
    const char* text;
  } kCombos[] = {
      {(1u << 26) | (1u << 25) | (1u << 27) | 0x61, "Ctrl+Shift+Alt+A"},
      {(1u << 26) | 0xFF55, "Ctrl+PgUp"},
      {0xFFC9, "F12"},
      {(1u << 27) | 0xE9, "Alt+\xC3\xA9"},
      {0xFFE1, "[Unknown key]"},
      {1u << 25, "Shift+"},
  };
  for (const auto& c : kCombos) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(rfb::keyComboName(c.flags).str(), c.text);
  }
  EXPECT_EQ(rfb::keyName(0x41), nullptr);
}

TEST(Keysyms, HeldModifiers) {
  std::set<uint32_t> held = {0xFFE4, 0xFFE2};
  EXPECT_TRUE(rfb::isCtrlHeld(held));
  EXPECT_TRUE(rfb::isShiftHeld(held));
  EXPECT_FALSE(rfb::isAltHeld(held));
}

}  // namespace
