/*
 * Checks the ordering and uniqueness rules of the string maps, sets and lists. keysOf turns any of
 * them into a vector of std::string in iteration order, so one comparison covers both content and
 * order.
 */
#include "plat/StrMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/StrSet.h"
#include "plat/StringList.h"

namespace {

// Map entries have a member first, while set and list entries are the string itself; the requires
// test picks the form at compile time. Null becomes "<null>" to keep it apart from an empty
// string.
std::vector<std::string> keysOf(const auto& container) {
  std::vector<std::string> keys;
  for (const auto& entry : container) {
    const plat::String& key = [&]() -> const plat::String& {
      if constexpr (requires { entry.first; })
        return entry.first;
      else
        return entry;
    }();
    keys.push_back(key.isNull() ? "<null>" : key.get());
  }
  return keys;
}

TEST(StrMap, OrdersByteWiseWithNullFirst) {
  plat::StrMap map;
  map.set("b", "2");
  map.set("B", "upper");
  map.set(nullptr, "null key");
  map.set("a", "1");
  map.set("b", "two");  // replaces
  // Upper case sorts before lower case by byte value: 'B' is 0x42, 'a' is 0x61.
  EXPECT_EQ(keysOf(map), (std::vector<std::string>{"<null>", "B", "a", "b"}));
  EXPECT_STREQ(map.getValue("b"), "two");
  EXPECT_STREQ(map.getValue(nullptr), "null key");
  EXPECT_EQ(map.getValue("c"), nullptr);
}

TEST(StrCaseMap, IgnoresCase) {
  plat::StrCaseMap map;
  map.set("Log", "1");
  map.set("LOG", "2");
  map.set("alpha", "3");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_STREQ(map.getValue("log"), "2");
  // Setting "LOG" replaces the value but keeps the key as first inserted.
  EXPECT_EQ(keysOf(map), (std::vector<std::string>{"alpha", "Log"}));
}

TEST(StringList, AddUniqueKeepsOneOfEqualEntries) {
  plat::StringList list;
  list.addUnique("x");
  list.addUnique("x");
  list.addUnique(nullptr);
  list.addUnique("");
  list.addUnique(nullptr);
  // Null and "" count as different entries, each kept once.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0].get(), "x");
  EXPECT_TRUE(list[1].isNull());
  EXPECT_STREQ(list[2].get(), "");
}

TEST(StringList, InsertSortedKeepsByteOrder) {
  plat::StringList list;
  for (const char* t : {"m", "b", "z", "b", "B"})
    list.insertSorted(t);
  EXPECT_EQ(keysOf(list), (std::vector<std::string>{"B", "b", "m", "z"}));
}

TEST(StrToSet, SplitsKeepingEmptyPiecesAndCollapsingDuplicates) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  // "b,a,,b" splits into b, a, an empty piece and b again; the set sorts them and drops the second
  // b. "," gives two empty pieces, which become one.
  const Case cases[] = {
      {"b,a,,b", {"", "a", "b"}},
      {"", {""}},
      {"one", {"one"}},
      {",", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keysOf(plat::strToSet(c.text, ',')), c.expected);
    EXPECT_EQ(keysOf(plat::strToSetCopy(c.text, ',')), c.expected);
  }
  // Null gives no piece at all, unlike "", which gives one empty piece.
  EXPECT_TRUE(plat::strToSet(nullptr, ',').empty());
}

}  // namespace
