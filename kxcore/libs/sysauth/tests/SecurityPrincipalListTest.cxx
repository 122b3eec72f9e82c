#include "sysauth/SecurityPrincipalList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SysauthTestUtil.h"
#include "kxauth/Permissions.h"
#include "sysauth/UserPermissions.h"

namespace {

std::string listText(const sysauth::SecurityPrincipalList& list) {
  return list.toString().str();
}

TEST(SecurityPrincipal, ParseSetsNameKindAndSet) {
  struct Case {
    const char* text;
    const char* name;
    bool group;
    const char* permissions;  // the set's text form
    const char* shown;        // displayName
  };
  const Case cases[] = {
      {"alice:d", "alice", false, "d", "alice"},
      {"%wheel:f", "wheel", true, "f", "wheel"},
      {":f", "", false, "f", ""},
      {"*:v", "*", false, "v", "All users"},
      {"%*:v", "*", true, "v", "*"},  // a group named "*" is no all-users entry
      {"%", "", true, "", ""},
      {"alice", "alice", false, "", "alice"},  // no ':': an empty set
      {"alice:", "alice", false, "", "alice"},
      {"%%x:d", "%x", true, "d", "%x"},  // only the first '%' marks a group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsed over a principal that had other values and a display text.
    sysauth::SecurityPrincipal p("before", kxauth::Permissions("f"), !c.group, "Shown before");
    p.parse(c.text);
    EXPECT_STREQ(p.id(), c.name);
    EXPECT_EQ(p.isGroup(), c.group);
    EXPECT_TRUE(p.permissions().equalValues(kxauth::Permissions(c.permissions)))
        << p.permissions().toString();
    EXPECT_STREQ(p.displayName().str(), c.shown);
  }
  sysauth::SecurityPrincipal empty;
  empty.parse("alice");
  EXPECT_FALSE(empty.permissions().anyGranted());
}

TEST(SecurityPrincipal, BadPermissionTextLeavesThePrincipal) {
  sysauth::SecurityPrincipal p("bob", kxauth::Permissions("v"), false);
  EXPECT_THROW(p.parse("%staff:?"), kxauth::Permissions::ParseException);
  plat::DString out;
  p.toString(out);
  EXPECT_STREQ(out.str(), "bob:v");
}

TEST(SecurityPrincipalList, TextIsSortedUsersFirst) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // "*" sorts as "All users"; the empty entry is dropped.
      {"b:f,%a:d,A:v,,*:d", "A:v,*:d,b:f,%a:d"},
      {"", ""},
      {",,,", ""},
      {"%z:d,%Y:v,%x:f", "%x:f,%Y:v,%z:d"},
      {"%g:d,u:v", "u:v,%g:d"},
      // Names that compare equal keep the order they came in.
      {"bob:f,Bob:v,BOB:d", "bob:f,Bob:v,BOB:d"},
      {"BOB:d,bob:f", "BOB:d,bob:f"},
      // The empty name sorts first.
      {"alice:v,:f", ":f,alice:v"},
      {"alice", "alice:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    sysauth::SecurityPrincipalList list;
    list.fromString("old:f,%old:d");  // replaced, not added to
    list.fromString(c.in);
    EXPECT_EQ(listText(list), c.out);
  }
}

TEST(SecurityPrincipalList, AddReturnsTheIndex) {
  struct Case {
    const char* text;
    int index;
  };
  // Into users "b", "d" and groups "b", "d".
  const Case cases[] = {
      {"a:f", 0},  {"c:f", 1},  {"e:f", 2},  {"B:f", 1},  // after the equal "b"
      {"%a:f", 2}, {"%c:f", 3}, {"%e:f", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    sysauth::SecurityPrincipalList list;
    list.fromString("d:v,%d:v,b:v,%b:v");
    auto p = std::make_unique<sysauth::SecurityPrincipal>();
    p->parse(c.text);
    EXPECT_EQ(list.add(std::move(p)), c.index);
    ASSERT_EQ(list.size(), 5);
    plat::DString out;
    list.at(c.index).toString(out);
    EXPECT_STREQ(out.str(), c.text);
  }
}

TEST(SecurityPrincipalList, ABadEntryKeepsThoseBeforeIt) {
  sysauth::SecurityPrincipalList list;
  EXPECT_THROW(list.fromString("c:v,a:f,b:?,d:d"), kxauth::Permissions::ParseException);
  EXPECT_EQ(listText(list), "a:f,c:v");
}

TEST(SecurityPrincipalList, RemoveCustomKeepsTheGroupLetters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a:f,b:d,c:v,e:", "a:f,b:d,c:v"},
      {"a:skp,%g:f,b", "%g:f"},
      {"a:fk,b:d", "b:d"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    sysauth::SecurityPrincipalList list;
    list.fromString(c.in);
    list.removeCustom();
    EXPECT_EQ(listText(list), c.out);
  }
}

TEST(SecurityPrincipalList, IndexOutsideStopsTheProcess) {
  for (int index : {-1, 2, 3}) {
    SCOPED_TRACE(index);
    EXPECT_DEATH(
        {
          sysauth::SecurityPrincipalList list;
          list.fromString("a:f,b:v");
          list.at(index);
        },
        "index >= 0 && index < \\(int\\)principals.size\\(\\)");
  }
}

// The entries are tried in the list's order: users before groups.
TEST(GetUserPermissions, MatchesInTheListsOrder) {
  sysauthtest::ListInForce inForce("%daemon:d,*:!k,daemon:v");
  plattest::LogCapture log({"getUserPermissions"});
  const kxauth::Permissions got = sysauth::getUserPermissions("daemon");
  std::vector<std::string> matched;
  for (const std::string& line : log.lines)
    if (line.find("Matched") != std::string::npos) matched.push_back(line);
  ASSERT_EQ(matched.size(), 3u) << log.all();
  EXPECT_NE(matched[0].find("user \"*\""), std::string::npos) << matched[0];
  EXPECT_NE(matched[1].find("user \"daemon\""), std::string::npos) << matched[1];
  EXPECT_NE(matched[2].find("group \"daemon\""), std::string::npos) << matched[2];
  EXPECT_TRUE(got.equalValues(kxauth::Permissions("dv!k"))) << got.toString();
}

}  // namespace
