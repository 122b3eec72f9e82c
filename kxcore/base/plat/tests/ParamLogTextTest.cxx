// Parameters whose URLs may carry a password: the configuration's log
// lines show the URL without it, while the value itself stays whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "LogTestUtil.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogParam.h"
#include "plat/StrMap.h"
#include "plat/impl/ParamLogText.h"

namespace {

TEST(ParamLogText, UrlWithoutPassword) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case kCases[] = {
      {"ldap://cn%3Dadmin:s3cret@dir.example:389/dc=zel",
       "ldap://cn%3Dadmin:***@dir.example:389/dc=zel"},
      {"ldap://cn=admin:s3cret@/dc=zel", "ldap://cn=admin:***@/dc=zel"},
      {"ldaps://u:p:q@h", "ldaps://u:***@h"},
      // An '@' in the password itself: the user information ends at the last.
      {"ldap://u:p@ss@h/x", "ldap://u:***@h/x"},
      {"ldap://u:@h/x", "ldap://u:***@h/x"},
      // No password, or no user information: unchanged.
      {"ldap://GSSAPI@/CN=Users,DC=d", "ldap://GSSAPI@/CN=Users,DC=d"},
      {"ldap://h:389/x?mail?sub?(mail=a:b@c)", "ldap://h:389/x?mail?sub?(mail=a:b@c)"},
      {"ldap://h/cn=a:b@c", "ldap://h/cn=a:b@c"},
      {"file:///etc/zel/roots.pem", "file:///etc/zel/roots.pem"},
      {"user:pw@host", "user:pw@host"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(plat::urlWithoutPassword(c.text).str(), c.shown);
  }
  EXPECT_TRUE(plat::urlWithoutPassword(nullptr).isNull());
}

TEST(ParamLogText, FlaggedValuesAreLoggedWithoutTheirPassword) {
  ChildRun run = runInChild([] {
    CaptureDest capture("capture");
    plat::setLogParam("ConfigParameter:capture:110,Configuration:capture:100");
    plat::Configuration config("T");
    plat::StringParameter hidden("Hidden", "h", "", false, &config, plat::kHideUrlPasswordFlag);
    plat::StringParameter plain("Plain", "p", "", false, &config);
    const char* url = "ldap://cn=admin:s3cret@dir/dc=zel";
    hidden.setParam(url, 10);
    hidden.setParam("ldap://cn=admin:other@dir/dc=zel", 20);
    hidden.unset(20, false);
    plain.setParam(url, 10);
    config.logParamValues();
    // What the configuration keeps and saves is the value itself.
    EXPECT_STREQ(hidden.getValueStr().str(), url);
    plat::StrCaseMap saved;
    config.valuesAtPriority(10, saved);
    EXPECT_STREQ(saved.getValue("Hidden"), url);
    std::vector<std::string> got = capture.texts();
    const std::vector<std::string> kWanted = {
        "set Hidden(string) to ldap://cn=admin:***@dir/dc=zel, priority 10",
        "set Hidden(string) to ldap://cn=admin:***@dir/dc=zel, priority 20",
        "unset Hidden(string) priority 20, now ldap://cn=admin:***@dir/dc=zel, priority 10",
        "Hidden=ldap://cn=admin:***@dir/dc=zel (Preference)",
    };
    for (const std::string& w : kWanted)
      EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w;
    for (const std::string& line : got) {
      if (line.find("Hidden") == std::string::npos) continue;
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
      EXPECT_EQ(line.find("other"), std::string::npos) << line;
    }
    // Unflagged parameters are logged as they are.
    EXPECT_NE(std::find(got.begin(), got.end(), std::string("Plain=") + url + " (Preference)"),
              got.end());
  });
  EXPECT_TRUE(run.ok) << run.err;
}

}  // namespace
