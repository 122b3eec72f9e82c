/*
 * Checks the rendering of bytes as readable words, and the word table behind it. The first tests
 * fix how many words a length gives, which words given bytes produce, and that asking for a single
 * word by index agrees with the full rendering. The table tests then pin selected slots and prove
 * that no words repeat, apart from three known ones, when letter case is ignored.
 */
#include "plat/ByteWords.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "plat/impl/ByteWordTable.h"

namespace {

// Turns the words into std::string so that whole renderings compare by text.
std::vector<std::string> render(const std::vector<unsigned char>& bytes) {
  plat::StringList words = plat::bytesToWords(static_cast<int>(bytes.size()), bytes.data());
  std::vector<std::string> out;
  for (const auto& w : words)
    out.push_back(w.str());
  return out;
}

struct CountCase {
  int length;
  size_t words;
};
// Each full group of 4 bytes gives 3 words, and 1, 2 or 3 bytes left over give as many words. So 7
// bytes give 3 + 3 = 6, the same as 8 bytes, and the length can't be told from the count alone.
const CountCase kCounts[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3},
                             {5, 4}, {6, 5}, {7, 6}, {8, 6}, {32, 24}};

TEST(BytesToWords, GivesThreeWordsPerFourBytes) {
  for (const auto& c : kCounts) {
    SCOPED_TRACE(c.length);
    // The byte value plays no part here; only the length decides the count.
    std::vector<unsigned char> bytes(c.length, 0x5a);
    EXPECT_EQ(render(bytes).size(), c.words);
  }
}

struct RenderCase {
  std::vector<unsigned char> bytes;
  std::vector<std::string> words;
};
// Zero bytes give "academy", which is slot 1 of the table, not slot 0. A group of three zero bytes
// ends in "ego" (slot 1627) and one of three 0xff bytes in "yes" (slot 1633). The last two rows
// mix a full group with a shorter one.
const RenderCase kRenders[] = {
    {{0, 0, 0, 0}, {"academy", "academy", "academy"}},
    {{1, 0, 0, 0}, {"acrobat", "academy", "academy"}},  // the group is little-endian
    {{0xff, 0xff, 0xff, 0xff}, {"music", "Alabama", "verbal"}},
    {{0, 0, 0}, {"academy", "academy", "ego"}},  // 3-byte groups end in the short list
    {{0xff, 0xff, 0xff}, {"classic", "Peru", "yes"}},
    {{5}, {"admiral"}},
    {{0x12, 0x34}, {"green", "agenda"}},
    {{1, 2, 3, 4, 5, 6, 7}, {"package", "trumpet", "alpine", "cherry", "fluid", "ego"}},
    {{0xde, 0xad, 0xbe, 0xef, 1, 2}, {"China", "phone", "road", "Olympic", "academy"}},
};

TEST(BytesToWords, RendersGroupsThroughTheTable) {
  for (const auto& c : kRenders) {
    SCOPED_TRACE(c.words[0]);
    EXPECT_EQ(render(c.bytes), c.words);
    for (size_t i = 0; i < c.words.size(); i++)
      EXPECT_EQ(
          plat::byteWord(c.bytes.data(), static_cast<int>(c.bytes.size()), static_cast<int>(i)),
          c.words[i]);
  }
}

TEST(ByteWord, IndexOutsideRenderingRaises) {
  const unsigned char bytes[4] = {};
  // Four bytes give words 0 to 2, so 3 is the first index outside.
  EXPECT_THROW(plat::byteWord(bytes, 4, 3), plat::AssertionFail);
  EXPECT_THROW(plat::byteWord(bytes, 4, -1), plat::AssertionFail);
}

struct SlotCase {
  int slot;
  const char* word;
};
// Slot 0 holds an empty text and the words start at slot 1. The doubled words are pinned at both
// of their slots, since removing one would shift every later word and change existing renderings.
const SlotCase kSlots[] = {
    {0, ""},        {1, "academy"},  {2, "acrobat"},   {3, "active"},  {4, "actor"},
    {5, "Adam"},    {112, "carol"},  {113, "carol"},   {417, "macro"}, {431, "macro"},
    {720, "Tokyo"}, {1585, "Tokyo"}, {1625, "verbal"}, {1626, "amen"}, {1627, "ego"},
    {1628, "fax"},  {1629, "jet"},   {1630, "job"},    {1631, "Rio"},  {1632, "ski"},
    {1633, "yes"},
};

TEST(ByteWordTable, FixedRows) {
  for (const auto& c : kSlots) {
    SCOPED_TRACE(c.slot);
    EXPECT_STREQ(plat::impl::kByteWords[c.slot], c.word);
  }
}

TEST(ByteWordTable, OnlyTheThreeKnownWordsRepeat) {
  std::map<std::string, int> seen;
  // Starts at 1 to pass over the empty slot 0.
  for (int slot = 1; slot < plat::impl::kByteWordSlots; slot++) {
    std::string w = plat::impl::kByteWords[slot];
    ASSERT_FALSE(w.empty()) << slot;
    for (char ch : w)
      ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(ch))) << w;
    // Folding the case also finds repeats that differ only in capitals, and is why "Tokyo" is
    // expected below as "tokyo". The cast to unsigned char is needed because tolower is undefined
    // for negative values.
    for (char& ch : w)
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    seen[w]++;
  }
  std::map<std::string, int> repeats;
  for (const auto& [w, n] : seen)
    if (n > 1) repeats[w] = n;
  // The extra parentheses keep the commas of the map from splitting the macro's arguments.
  EXPECT_EQ(repeats, (std::map<std::string, int>{{"carol", 2}, {"macro", 2}, {"tokyo", 2}}));
}

}  // namespace
