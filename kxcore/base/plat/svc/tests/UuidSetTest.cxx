#include "plat/svc/UuidSet.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/Exception.h"
#include "plat/String.h"

namespace {

const char kA[] = "00000000-0000-4000-8000-000000000001";
const char kB[] = "00000000-0000-4000-8000-000000000002";
const char kC[] = "ffffffff-0000-4000-8000-000000000000";

std::string setText(const plat::UuidSet& s) {
  return plat::String::adopt(s.toString()).str();
}

struct ParseCase {
  std::string text;
  bool ok;
  std::string canonical;  // toString of the result, or the bad piece
};
const ParseCase kParses[] = {
    {std::string(kC) + "," + kA + "," + kB, true, std::string(kA) + "," + kB + "," + kC},
    {std::string(",,") + kB + ",,," + kA + ",", true, std::string(kA) + "," + kB},
    {std::string(kA) + "," + kA, true, kA},  // duplicates collapse
    {"00000000000040008000000000000001", true, kA},
    {"", true, ""},
    {",,,", true, ""},
    {std::string(kA) + ",nonsense," + kB, false, "nonsense"},
    {std::string(kA) + ", " + kB, false, std::string(" ") + kB},
};

TEST(UuidSet, ParseSplitsAtCommasAndOrdersBytewise) {
  for (const auto& c : kParses) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(setText(plat::UuidSet::parse(c.text.c_str())), c.canonical);
      continue;
    }
    try {
      plat::UuidSet::parse(c.text.c_str());
      ADD_FAILURE() << "no exception";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()), "Invalid Uuid '" + c.canonical + "'");
    }
  }
}

TEST(UuidSet, BuiltFromListOfTexts) {
  plat::StringList texts;
  texts.add(kB);
  texts.add(kA);
  EXPECT_EQ(setText(plat::UuidSet(texts)), std::string(kA) + "," + kB);
  texts.add("bad");
  try {
    plat::UuidSet set(texts);
    ADD_FAILURE() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Invalid Uuid 'bad'");
  }
}

TEST(UuidSet, TextRoundTrips) {
  plat::UuidSet set;
  for (int i = 0; i < 10; i++)
    set.insert(plat::Uuid::generate());
  plat::UuidSet back = plat::UuidSet::parse(setText(set).c_str());
  EXPECT_EQ(back, set);
}

}  // namespace
