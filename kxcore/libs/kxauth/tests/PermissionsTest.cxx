// Permission sets: the text form and its parser, union and intersection,
// descriptions and the registry of letters.

#include <gtest/gtest.h>

#include <string>

#include "kxauth/Permissions.h"
#include "loc/LocaleSetter.h"

namespace kxauth {
namespace {

// The letters the server program defines, as it defines them.
void defineServerLetters() {
  static const bool defined = [] {
    Permissions::definePermission('l', "Hear audio from the desktop", "fdv", "AudioEnable");
    Permissions::definePermission('h', "Chat", "fd", "EnableChat");
    Permissions::definePermission('t', "File transfer", "fd", "ShareFiles");
    Permissions::definePermission('r', "Printing", "fd", "EnableRemotePrinting");
    Permissions::definePermission('w', "Session recording", "fd", "SessionRecordEnable");
    return true;
  }();
  (void)defined;
}

class PermissionsTest : public ::testing::Test {
 protected:
  void SetUp() override { defineServerLetters(); }
  loc::LocaleSetter english{"en_US"};
};

std::string letters(const Permissions& p, uint32_t value) {
  std::string out;
  for (char c = 'a'; c <= 'z'; c++)
    if (p.value(c) == value) out += c;
  return out;
}

TEST_F(PermissionsTest, ParsingTexts) {
  struct Case {
    const char* text;
    const char* granted;  // null: refused
    const char* denied;
    const char* toString;
    const char* canonical;
  };
  const Case cases[] = {
      {"d", "chklprstw", "", "d", "chklprstw"},
      {"kp!c", "kp", "c", "kp!c", "kp!c"},
      {"f-q", "chklprstw", "", "f-q", "chklprstw"},
      {"-k!c", "", "c", "-k!c", "!c"},
      {"v", "ls", "", "v", "ls"},
      {"0", "", "", "0", ""},
      {"x", "x", "", "x", "x"},
      {"k+p", "kp", "", "k+p", "kp"},
      {"!k-c", nullptr, nullptr, nullptr, nullptr},
      {"++k", nullptr, nullptr, nullptr, nullptr},
      {"-k+", nullptr, nullptr, nullptr, nullptr},
      {"--k", nullptr, nullptr, nullptr, nullptr},
      {"!!k", nullptr, nullptr, nullptr, nullptr},
      {"K", nullptr, nullptr, nullptr, nullptr},
      {"k,p", nullptr, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Permissions p;
    if (!c.granted) {
      try {
        p.parse(c.text);
        ADD_FAILURE() << "accepted";
      } catch (Permissions::ParseException& e) {
        EXPECT_EQ(std::string(e.message()), std::string("Invalid permissions string: ") + c.text);
        EXPECT_STREQ(e.type(), "PermissionsParse");
      }
      continue;
    }
    p.parse(c.text);
    EXPECT_EQ(letters(p, Permissions::kGranted), c.granted);
    EXPECT_EQ(letters(p, Permissions::kDenied), c.denied);
    EXPECT_STREQ(p.toString(), c.toString);
    EXPECT_TRUE(p.textGiven());
    p.canonicalise();
    EXPECT_STREQ(p.toString(), c.canonical);
  }
}

// A set whose parse failed must not keep the letters granted before the
// bad character, nor the bad text.
TEST_F(PermissionsTest, FailedParseLeavesTheSetEmpty) {
  for (const char* text : {"dK", "kp!c!", "f,"}) {
    SCOPED_TRACE(text);
    Permissions p("s");
    EXPECT_THROW(p.parse(text), Permissions::ParseException);
    EXPECT_FALSE(p.anyGranted());
    EXPECT_EQ(letters(p, Permissions::kDenied), "");
    EXPECT_STREQ(p.toString(), "");
  }
}

TEST_F(PermissionsTest, UnionAndIntersection) {
  Permissions k("k");
  k.merge(Permissions("d"));
  EXPECT_TRUE(k.equalValues(Permissions("d")));
  EXPECT_STREQ(k.toString(), "d");

  Permissions d("d");
  d.restrictTo(Permissions("kp"));
  EXPECT_EQ(letters(d, Permissions::kGranted), "kp");
  EXPECT_STREQ(d.toString(), "kp");

  Permissions d2("d");
  d2.restrictTo(Permissions());
  EXPECT_FALSE(d2.anyGranted());
  EXPECT_STREQ(d2.toString(), "");

  Permissions denied("d");
  denied.merge(Permissions("!t"));
  EXPECT_EQ(letters(denied, Permissions::kDenied), "t");
  EXPECT_FALSE(denied.textGiven());
  EXPECT_STREQ(denied.toString(), "chklprsw!t");

  // Nothing changes: the given text stays.
  Permissions same("kp");
  same.merge(Permissions("k"));
  EXPECT_STREQ(same.toString(), "kp");
  EXPECT_TRUE(same.textGiven());

  EXPECT_TRUE(Permissions("kp").sameGrants(Permissions("kp!c")));
  EXPECT_FALSE(Permissions("kp").equalValues(Permissions("kp!c")));
  EXPECT_TRUE(Permissions("k!c").coveredBy(Permissions("kp!c")));
  EXPECT_FALSE(Permissions("k!t").coveredBy(Permissions("kp!c")));
  EXPECT_TRUE(Permissions("kp").equalText(Permissions("kp")));
  EXPECT_FALSE(Permissions("kp").equalText(Permissions("pk")));
  EXPECT_TRUE(Permissions("p").allowsInput());
  EXPECT_FALSE(Permissions("sc").allowsInput());
}

TEST_F(PermissionsTest, Descriptions) {
  struct Case {
    const char* text;
    const char* description;
  };
  const Case cases[] = {
      {"d", "Standard"},         {"f", "Administrative"}, {"v", "View-only"},
      {"i", "Input-only"},       {"0", "No access"},      {"kp", "Custom (kp)"},
      {"f!w", "Custom (f!w)"},   {"k+", "Custom (k+)"},   {"K", "Custom (K)"},
      {"chklprstw", "Standard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(Permissions::describeText(c.text).str(), c.description);
  }
  EXPECT_EQ(Permissions::describe(Permissions("kp")), nullptr);
}

TEST_F(PermissionsTest, RegistryOrderAndGroups) {
  std::string order;
  for (const PermissionDefn& d : Permissions::definitions())
    order += d.code;
  EXPECT_EQ(order, "skpclhtrwq");
  const PermissionDefn* c = Permissions::lookupPermissionDefn('c');
  ASSERT_TRUE(c);
  ASSERT_EQ(c->params.size(), 2u);
  EXPECT_STREQ(c->params[1].get(), "SendCutText");
  EXPECT_STREQ(c->description.get(), "Copy and paste text in either direction");
  EXPECT_EQ(Permissions::lookupPermissionDefn('z'), nullptr);

  Permissions::definePermission('y', "Test letter", "fz", "A,,B");
  EXPECT_EQ(Permissions::lookupPermissionDefn('y')->params.size(), 3u);
  EXPECT_TRUE(Permissions("z").granted('y'));  // a new, otherwise empty group
  EXPECT_TRUE(Permissions("f").granted('y'));
  Permissions::undefinePermission('y');
  EXPECT_EQ(Permissions::lookupPermissionDefn('y'), nullptr);
  EXPECT_FALSE(Permissions("f").granted('y'));
  EXPECT_FALSE(Permissions("z").anyGranted());  // the group stays, empty
}

TEST_F(PermissionsTest, DefiningALetterTwiceOrAGroupStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Permissions::definePermission('k', "again", "", nullptr), "lookupPermissionDefn");
  EXPECT_DEATH(Permissions::definePermission('d', "group", "", nullptr), "permissionGroupDefns");
}

}  // namespace
}  // namespace kxauth
