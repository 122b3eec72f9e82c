#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "cloudAuth/server/CloudSecurityPrincipal.h"
#include "plat/DString.h"

namespace {

struct GroupOut {
  const char* id;
  const char* name;
  const char* perms;
};

struct SettingCase {
  const char* what;
  const char* text;
  std::vector<GroupOut> groups;
  std::vector<std::string> log;  // every line, in order
};

const SettingCase kSettings[] = {
    {"empty setting: nothing logged", "", {}, {}},
    {"only commas", ",,,", {}, {"Loaded 0 cloud auth groups"}},
    {"one entry", "g1:Admins:s", {{"g1", "Admins", "s"}}, {"Loaded 1 cloud auth groups"}},
    {"empty entries skipped",
     ",g1:A:s,,g2:B:kp,",
     {{"g1", "A", "s"}, {"g2", "B", "kp"}},
     {"Loaded 2 cloud auth groups"}},
    {"one colon: no display name",
     "g1:Admins",
     {},
     {"Failed to parse cloud auth group: missing displayName",
      "Failed to parse cloud auth group: g1:Admins", "Loaded 0 cloud auth groups"}},
    {"no colon",
     "g1",
     {},
     {"Failed to parse cloud auth group: missing displayName and permissions",
      "Failed to parse cloud auth group: g1", "Loaded 0 cloud auth groups"}},
    {"no identifier",
     ":A:s",
     {},
     {"Failed to parse cloud auth group: missing groupId",
      "Failed to parse cloud auth group: :A:s", "Loaded 0 cloud auth groups"}},
    {"empty display name",
     "g1::s",
     {},
     {"Failed to parse cloud auth group: missing displayName",
      "Failed to parse cloud auth group: g1::s", "Loaded 0 cloud auth groups"}},
    {"empty permissions grant nothing", "g1:A:", {{"g1", "A", ""}}, {"Loaded 1 cloud auth groups"}},
    {"colon in the display name", "g1:Team: Ops:s", {{"g1", "Team: Ops", "s"}},
     {"Loaded 1 cloud auth groups"}},
    {"escaped comma", "g1:Sales%2C East:s", {{"g1", "Sales, East", "s"}},
     {"Loaded 1 cloud auth groups"}},
    {"escaped percent then 2C stays literal", "g1:a%252Cb:s", {{"g1", "a%2Cb", "s"}},
     {"Loaded 1 cloud auth groups"}},
    {"capital identifier lower-cased", "ABC-Def:A:s", {{"abc-def", "A", "s"}},
     {"Loaded 1 cloud auth groups"}},
    {"bad permissions, later entries still read",
     "g1:A:s@,g2:B:k",
     {{"g2", "B", "k"}},
     {"Failed to parse cloud auth group: invalid permissions string 's@'",
      "Failed to parse cloud auth group: g1:A:s@", "Loaded 1 cloud auth groups"}},
    {"blanks kept", " g1 : A :s", {{" g1 ", " A ", "s"}}, {"Loaded 1 cloud auth groups"}},
};

TEST(CloudSecurityPrincipal, ParsesTheSettingsCases) {
  for (const SettingCase& c : kSettings) {
    SCOPED_TRACE(c.what);
    plattest::LogCapture log({"CloudSecurityPrincipal"});
    cloudAuth::CloudSecurityPrincipal list;
    list.addGroup(std::make_unique<cloudAuth::CloudAuthGroup>("old", "Old", kxauth::Permissions()));
    list.parseGroups(c.text);
    ASSERT_EQ(list.count(), int(c.groups.size()));
    for (int i = 0; i < list.count(); i++) {
      EXPECT_STREQ(list.group(i).groupId(), c.groups[size_t(i)].id);
      EXPECT_STREQ(list.group(i).displayName(), c.groups[size_t(i)].name);
      EXPECT_STREQ(list.group(i).permissions().toString(), c.groups[size_t(i)].perms);
    }
    EXPECT_EQ(log.texts, c.log) << log.all();
    for (size_t i = 0; i < log.levels.size(); i++)
      EXPECT_EQ(log.levels[i], log.texts[i].rfind("Loaded", 0) == 0 ? 30 : 0) << log.texts[i];
  }
}

TEST(CloudSecurityPrincipal, FindGroupIsExact) {
  cloudAuth::CloudSecurityPrincipal list;
  list.parseGroups("ABC:A:s,def:D:k,abc:Again:p");
  EXPECT_EQ(list.findGroup("abc"), 0);  // the first of two
  EXPECT_EQ(list.findGroup("ABC"), -1);
  EXPECT_EQ(list.findGroup("def"), 1);
  EXPECT_EQ(list.findGroup("de"), -1);
  EXPECT_EQ(list.findGroup(nullptr), -1);
}

struct FormatCase {
  const char* what;
  const char* id;
  const char* name;
  const char* perms;
  const char* text;
};

const FormatCase kFormats[] = {
    {"plain", "g1", "Admins", "s", "g1:Admins:s"},
    {"comma escaped", "g1", "Sales, East", "kp", "g1:Sales%2C East:kp"},
    {"percent escaped first", "g1", "a%2Cb", "s", "g1:a%252Cb:s"},
    {"colon kept", "g1", "Team: Ops", "s", "g1:Team: Ops:s"},
    {"no permissions", "g1", "A", "", "g1:A:"},
    {"identifier lower-cased", "G1", "A", "s", "g1:A:s"},
};

TEST(CloudSecurityPrincipal, FormatsAndReadsBack) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.what);
    cloudAuth::CloudSecurityPrincipal list;
    EXPECT_EQ(list.addGroup(std::make_unique<cloudAuth::CloudAuthGroup>(
                  c.id, c.name, kxauth::Permissions(c.perms))),
              0);
    plat::String text = list.format();
    ASSERT_FALSE(text.isNull());
    EXPECT_STREQ(text.get(), c.text);
    cloudAuth::CloudSecurityPrincipal back;
    back.parseGroups(text.get());
    ASSERT_EQ(back.count(), 1);
    EXPECT_STREQ(back.group(0).displayName(), c.name);
    EXPECT_STREQ(back.group(0).permissions().toString(), c.perms);
  }
}

TEST(CloudSecurityPrincipal, EmptyListFormatsAsNoText) {
  cloudAuth::CloudSecurityPrincipal list;
  EXPECT_TRUE(list.format().isNull());
  list.parseGroups("a:A:s,b:B:k");
  EXPECT_STREQ(list.format().get(), "a:A:s,b:B:k");
  list.clear();
  EXPECT_TRUE(list.format().isNull());
}

TEST(CloudSecurityPrincipal, RemoveMovesLaterGroupsDownAndIgnoresBadIndex) {
  plattest::LogCapture log({"CloudSecurityPrincipal"});
  cloudAuth::CloudSecurityPrincipal list;
  list.parseGroups("a:A:s,b:B:k,c:C:p");
  log.clear();
  list.removeGroup(1);
  EXPECT_STREQ(list.format().get(), "a:A:s,c:C:p");
  for (int bad : {-1, 2, 7}) {
    SCOPED_TRACE(bad);
    log.clear();
    list.removeGroup(bad);
    EXPECT_EQ(list.count(), 2);
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], "Cannot remove cloud auth group at invalid index " +
                                std::to_string(bad));
    EXPECT_EQ(log.levels[0], 0);
  }
}

struct BadGroupCase {
  const char* id;
  const char* name;
  const char* error;
};

const BadGroupCase kBadGroups[] = {
    {nullptr, "A", "Invalid cloud auth group: groupId cannot be empty"},
    {"", "A", "Invalid cloud auth group: groupId cannot be empty"},
    {"", "", "Invalid cloud auth group: groupId cannot be empty"},  // identifier first
    {"g", nullptr, "Invalid cloud auth group: displayName cannot be empty"},
    {"g", "", "Invalid cloud auth group: displayName cannot be empty"},
};

TEST(CloudAuthGroup, ConstructorRefusesEmptyFields) {
  for (const BadGroupCase& c : kBadGroups) {
    SCOPED_TRACE(std::string(c.id ? c.id : "(null)") + "/" + (c.name ? c.name : "(null)"));
    try {
      cloudAuth::CloudAuthGroup g(c.id, c.name, kxauth::Permissions());
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

}  // namespace
