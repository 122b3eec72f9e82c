// Encryption levels, Authentication texts, the available-methods table and
// the security types the policy derives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loc/LocaleSetter.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "rfb/secTypes.h"
#include "svr/SAuthentication.h"
#include "svr/SEncryption.h"
#include "svr/SecurityPolicy.h"

namespace svr {
namespace {

// The names the server's features declare, available for the test.
struct Methods {
  Methods() {
    for (const auto& [name, number] : kNames)
      SAuthentication::setMethodAvailable(name, number, true);
  }
  ~Methods() {
    for (const auto& [name, number] : kNames)
      SAuthentication::setMethodAvailable(name, number, false);
  }
  static constexpr std::pair<const char*, uint32_t> kNames[] = {
      {"SystemAuth", 1}, {"ZelAuth", 1}, {"Radius", 2}, {"SingleSignOn", 4}, {"Certificate", 3}};
};

std::string names(const std::vector<uint32_t>& types) {
  std::string out;
  for (uint32_t t : types)
    out += std::string(out.empty() ? "" : ",") + rfb::secTypeName(t).str();
  return out;
}

TEST(SEncryption, NamesAndNumbers) {
  struct Case {
    const char* name;
    int level;
  };
  const Case cases[] = {
      {"AlwaysMaximum", 0}, {"ALWAYSON", 1},  {"preferon", 2}, {"PreferOff", 3},
      {"AlwaysOff", 4},     {"AlwaysOn ", 5}, {"", 5},         {nullptr, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(encryptionFromName(c.name), c.level);
  }
  EXPECT_STREQ(encryptionName(3, "x").str(), "PreferOff");
  EXPECT_STREQ(encryptionName(5, "fallback").str(), "fallback");
  EXPECT_STREQ(encryptionName(-1, "fallback").str(), "fallback");
  EXPECT_STREQ(encryptionLabel(7).str(), "");
  EXPECT_STREQ(encryptionDisplay(5).str(), "");
}

TEST(SEncryption, ExplicitSecurityTypesHideTheLevel) {
  plat::Configuration config("policy");
  config.addString(kSecurityTypesName, "types", kAutoSecTypes);
  config.addString(kEncryptionName, "enc", "PreferOff");
  EXPECT_TRUE(isAutoSecurityTypes(config));
  EXPECT_EQ(effectiveEncryption(config), 3);
  config.setParam(kSecurityTypesName, "<AUTO>", 1);
  EXPECT_EQ(effectiveEncryption(config), 3);
  config.setParam(kSecurityTypesName, "RA2", 2);
  EXPECT_FALSE(isAutoSecurityTypes(config));
  EXPECT_EQ(effectiveEncryption(config), 5);
}

TEST(SAuthentication, ParsingAndFormattingChains) {
  Methods methods;
  struct Case {
    const char* text;
    const char* formatted;  // the flows written back
  };
  const Case cases[] = {
      {"", ""},
      {"SystemAuth", "SystemAuth"},
      {"none,NONE", "None,None"},
      {"systemauth", ""},                    // names are case-sensitive
      {"SystemAuth, Radius", "SystemAuth"},  // " Radius" is another name
      {"SystemAuth+None", ""},               // "None" is not special inside a chain
      {"SystemAuth+Radius,None", "SystemAuth+Radius,None"},
      {",,ZelAuth,", "ZelAuth"},
      {"SystemAuth+Duo,ZelAuth", "ZelAuth"},  // Duo is not available
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kxauth::SAuthFlows flows = SAuthentication::parseChains(c.text, false);
    EXPECT_STREQ(SAuthentication::formatChains(flows).str(), c.formatted);
  }
  kxauth::SAuthFlows chain = SAuthentication::parseChains("SystemAuth+Radius", false);
  ASSERT_EQ(chain.size(), 1u);
  ASSERT_EQ(chain[0].size(), 2u);
  EXPECT_EQ(chain[0][0].method, 1u);
  EXPECT_EQ(chain[0][1].method, 2u);
  EXPECT_STREQ(chain[0][1].text.get(), "Radius");
  try {
    SAuthentication::parseChains("SystemAuth+Duo", true);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Unknown auth method \"Duo\"");
  }
  EXPECT_TRUE(SAuthentication::allowsNone("ZelAuth,none"));
  EXPECT_FALSE(SAuthentication::allowsNone("ZelAuth"));
  EXPECT_TRUE(SAuthentication::mentionsMethod("ZelAuth", "SystemAuth", "None,ZelAuth"));
  EXPECT_FALSE(SAuthentication::mentionsMethod("ZelAuth", "SystemAuth", nullptr));
}

void countCall();
int gCalls = 0;
void countCall() {
  gCalls++;
}

TEST(SAuthentication, MethodTableTellsListenersOfEveryChange) {
  SAuthentication::addMethodsListener(countCall);
  const int before = gCalls;
  SAuthentication::setMethodAvailable("TestName", 2, true);
  EXPECT_EQ(SAuthentication::methodNumber("TestName"), 2u);
  SAuthentication::setMethodAvailable("TestName", 3, true);
  EXPECT_EQ(SAuthentication::methodNumber("TestName"), 3u);
  EXPECT_EQ(SAuthentication::methodNumber("testname"), 0u);
  SAuthentication::setMethodAvailable("TestName", 3, false);
  SAuthentication::setMethodAvailable("Absent", 1, false);  // still told
  EXPECT_EQ(SAuthentication::methodNumber("TestName"), 0u);
  EXPECT_EQ(gCalls - before, 4);
}

TEST(SAuthentication, SchemeCatalogue) {
  EXPECT_EQ(SAuthentication::schemeIndex("singlesignon,systemauth"), 4);
  EXPECT_EQ(SAuthentication::schemeIndex(""), 0);
  EXPECT_EQ(SAuthentication::schemeIndex("SystemAuth,ZelAuth"), 11);
  EXPECT_STREQ(SAuthentication::schemeText(8, "x").str(), "SystemAuth+Duo");
  EXPECT_STREQ(SAuthentication::schemeText(11, "Mine").str(), "Mine");
  EXPECT_STREQ(SAuthentication::schemeName(12).str(), "");
  {
    loc::LocaleSetter english("en_US");
    EXPECT_STREQ(SAuthentication::schemeName(3).str(), "Linux password");
    EXPECT_STREQ(SAuthentication::schemeName(7).str(), "Linux password + RADIUS authentication");
    EXPECT_STREQ(SAuthentication::schemeDescription(3).str(),
                 "When prompted, connecting users should enter their Linux user name and "
                 "password.");
    EXPECT_STREQ(encryptionDisplay(1).str(), "Always on (at least 128-bit AES)");
    EXPECT_STREQ(encryptionDisplay(3).str(), "Custom");
  }
  EXPECT_STREQ(SAuthentication::systemName(), "Linux");
  plat::Configuration config("policy");
  config.addString(kSecurityTypesName, "types", "RA2");
  config.addString(kAuthenticationName, "auth", "ZelAuth");
  EXPECT_EQ(SAuthentication::schemeIndex(config), 11);
  config.setParam(kSecurityTypesName, "<auto>", 1);
  EXPECT_EQ(SAuthentication::schemeIndex(config), 2);
  EXPECT_TRUE(SAuthentication::hasUserPasswdFlow(config) == false);  // no methods available
  Methods methods;
  EXPECT_TRUE(SAuthentication::hasUserPasswdFlow(config));
}

TEST(SecurityPolicy, SecurityTypesOfOneDirection) {
  Methods methods;
  struct Case {
    const char* types;
    const char* encryption;
    const char* authentication;
    const char* expected;
  };
  const Case cases[] = {
      {"<auto>", "AlwaysOn", "", ""},
      {"<auto>", "AlwaysOn", "SystemAuth", "RA2r_128,RA2r_256,RA2_128,RA2_256"},
      {"<auto>", "AlwaysOff", "SystemAuth,None", "RA2ne_128,RA2ne_256,RA2ne_128,RA2ne_256,None"},
      {"<auto>", "PreferOff", "ZelAuth",
       "RA2ne_128,RA2ne_256,ZelAuth,RA2r_128,RA2r_256,RA2_128,RA2_256"},
      {"<AUTO>", "AlwaysMaximum", "SingleSignOn", "SSOr_256,SSO_256"},
      {"<auto>", "PreferOn", "None", "RA2r_128,RA2r_256,RA2_128,RA2_256,RA2ne_128,RA2ne_256,None"},
      {"<auto>", "Bogus", "SystemAuth", ""},
      {"<auto>", "AlwaysOn", "SystemAuth+Radius,Certificate,Unknown", ""},
      {"RA2:256,None", "AlwaysOff", "ZelAuth", "RA2r_256,RA2_256,None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encryption) + " " + c.authentication);
    std::vector<uint32_t> list;
    policySecTypes(c.types, c.encryption, c.authentication, list);
    EXPECT_EQ(names(list), c.expected);
  }
}

TEST(SecurityPolicy, MethodNamesBesideTheTypes) {
  Methods methods;
  struct Case {
    const char* authentication;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"SystemAuth,none,,SingleSignOn", {"SystemAuth", "none", "SingleSignOn"}},
      {"SystemAuth+Radius,Certificate,Radius,Unknown", {}},
      {"ZelAuth", {"ZelAuth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authentication);
    std::vector<std::string> got;
    for (const plat::String& s : secTypeMethodNames(c.authentication))
      got.push_back(s.str());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(SecurityPolicy, ParametersAndTheirDefaults) {
  EXPECT_STREQ(securityTypesParam().getValueStr().str(), "<auto>");
  EXPECT_STREQ(reverseSecurityTypesParam().getValueStr().str(), "<auto>");
  EXPECT_STREQ(encryptionParam().getValueStr().str(), "AlwaysOn");
  EXPECT_STREQ(authenticationParam().getValueStr().str(), "");
  EXPECT_STREQ(reverseAuthenticationParam().getValueStr().str(), "None");
  EXPECT_EQ(plat::Configuration::global()->getStringParam("Encryption"), &encryptionParam());
}

}  // namespace
}  // namespace svr
