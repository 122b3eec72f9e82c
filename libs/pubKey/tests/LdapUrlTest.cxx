// LDAP URLs, filter escaping and the SASL interaction answers: ours alone,
// no directory needed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "plat/Exception.h"
#include "pubKey/LdapConnection.h"

namespace {

TEST(LdapUrl, Parse) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;  // null: none
    int port;
    const char* user;
    const char* password;  // null: none
    const char* dn;
    std::vector<std::string> attributes;
    int scope;
    const char* filter;  // null: none
  };
  const Case cases[] = {
      {"ldap://dir.example:1389/ou=people,dc=zel?userCertificate;binary?one?%28cn%3Dalice%29",
       "ldap", "dir.example", 1389, "", nullptr, "ou=people,dc=zel", {"userCertificate"}, 1,
       "(cn=alice)"},
      {"ldaps://dir.example", "ldaps", "dir.example", 636, "", nullptr, "", {}, -1, nullptr},
      {"ldap://dir.example/", "ldap", "dir.example", 389, "", nullptr, "", {}, -1, nullptr},
      {"LDAPS://dir.example:1636/dc=zel", "ldaps", "dir.example", 1636, "", nullptr, "dc=zel", {},
       -1, nullptr},
      // No host: the library's default server.
      {"ldap:///dc=zel", "ldap", nullptr, -1, "", nullptr, "dc=zel", {}, -1, nullptr},
      {"ldap://GSSAPI@/dc=zel", "ldap", nullptr, -1, "GSSAPI", nullptr, "dc=zel", {}, -1, nullptr},
      {"ldap://cn%3Dadmin,dc%3Dzel:s%40cret@dir.example/", "ldap", "dir.example", 389,
       "cn=admin,dc=zel", "s@cret", "", {}, -1, nullptr},
      {"ldap://cn%3Dadmin:@dir.example/", "ldap", "dir.example", 389, "cn=admin", "", "", {}, -1,
       nullptr},
      {"dir.example:1389/dc=zel", "ldap", "dir.example", 1389, "", nullptr, "dc=zel", {}, -1,
       nullptr},
      {"ldap://dir.example/ou=a%20b?cn,mail;lang-en,userCertificate?SUB?(uid=x*)", "ldap",
       "dir.example", 389, "", nullptr, "ou=a b", {"cn", "mail", "userCertificate"}, 2,
       "(uid=x*)"},
      {"ldap://dir.example/dc=zel??Base", "ldap", "dir.example", 389, "", nullptr, "dc=zel", {}, 0,
       nullptr},
      {"ldap://[::1]:1389/dc=zel", "ldap", "[::1]", 1389, "", nullptr, "dc=zel", {}, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    pubKey::LdapUrl url;
    url.parse(c.url);
    EXPECT_STREQ(url.scheme.str(), c.scheme);
    if (c.host) {
      EXPECT_STREQ(url.host.get(), c.host);
    } else {
      EXPECT_EQ(url.host.get(), nullptr);
    }
    EXPECT_EQ(url.port, c.port);
    EXPECT_STREQ(url.user.str(), c.user);
    // No password at all names a SASL mechanism; an empty one is a password.
    if (c.password) {
      EXPECT_STREQ(url.password.get(), c.password);
    } else {
      EXPECT_TRUE(url.password.isNull());
    }
    EXPECT_STREQ(url.dn.str(), c.dn);
    EXPECT_EQ(url.attributes, c.attributes);
    EXPECT_EQ(url.scope, c.scope);
    if (c.filter) {
      EXPECT_STREQ(url.filter.get(), c.filter);
    } else {
      EXPECT_EQ(url.filter.get(), nullptr);
    }
  }
}

TEST(LdapUrl, Refused) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"http://dir.example/", "Invalid LDAP URI: bad scheme 'http'"},
      {"ldapi://%2Frun%2Fslapd/", "Invalid LDAP URI: bad scheme 'ldapi'"},
      {"ldap://dir.example/dc=zel?cn?subtree", "Invalid LDAP URI: bad scope 'subtree'"},
      {"ldap://dir.example/dc=zel?cn?children?(cn=x)", "Invalid LDAP URI: bad scope 'children'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    pubKey::LdapUrl url;
    try {
      url.parse(c.url);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), "EndpointInvalid");
    }
  }
}

TEST(LdapFilter, EscapeValue) {
  struct Case {
    const char* text;
    const char* escaped;  // null: refused as bad UTF-8
  };
  const Case cases[] = {
      {"alice", "alice"},
      {"a*b", "a\\2ab"},
      {"DOMAIN\\user(x)", "DOMAIN\\5cuser\\28x\\29"},
      {"*)(uid=*", "\\2a\\29\\28uid=\\2a"},
      {"J\xc3\xb6rg \xe2\x82\xac", "J\xc3\xb6rg \xe2\x82\xac"},
      {"", ""},
      {"bad \xc3", nullptr},
      {"bad \xff\xfe", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      plat::String out = pubKey::escapeFilterValue(c.text);
      ASSERT_NE(c.escaped, nullptr) << out.str();
      EXPECT_STREQ(out.str(), c.escaped);
    } catch (plat::BadUtf8& e) {
      EXPECT_EQ(c.escaped, nullptr);
      EXPECT_STREQ(e.message(), "Bad UTF-8 string");
    }
  }
}

TEST(LdapScope, Names) {
  const std::pair<int, const char*> cases[] = {{-1, "base"}, {0, "base"}, {1, "one"},
                                               {2, "sub"},   {3, "base"}};
  for (auto [scope, name] : cases) {
    EXPECT_STREQ(pubKey::ldapScopeName(scope), name);
  }
}

TEST(LdapSasl, InteractionAnswers) {
  using pubKey::detail::SaslInteract;
  struct Case {
    const char* what;
    std::vector<SaslInteract> records;  // ended by id 0 here
    pubKey::detail::SaslDefaults defaults;
    int result;
    std::vector<const char*> answers;  // per record; null: none set
    const char* logged;                // part of a logged line
    const char* notLogged;             // never in any line; null: no check
  };
  auto rec = [](unsigned long id, const char* def) {
    return SaslInteract{id, nullptr, "prompt", def, nullptr, 0};
  };
  pubKey::detail::SaslDefaults full;
  full.realm = plat::String("ZEL.TEST");
  full.authcid = plat::String("alice@ZEL.TEST");
  full.authzid = plat::String("u:alice");
  std::vector<Case> cases;
  cases.push_back({"each default answered", {rec(0x4001, nullptr), rec(0x4002, nullptr),
                   rec(0x4008, nullptr), rec(0, nullptr)}, full, 0,
                   {"u:alice", "alice@ZEL.TEST", "ZEL.TEST"},
                   "SASL requesting AUTHNAME, returning 'alice@ZEL.TEST' (default='<null>', "
                   "prompt='prompt', challenge='<null>')", nullptr});
  cases.push_back({"no authorisation id: the empty text", {rec(0x4001, nullptr), rec(0, nullptr)},
                   {}, 0, {""}, "SASL requesting USER, returning ''", nullptr});
  cases.push_back({"no realm: refused", {rec(0x4008, nullptr), rec(0x4001, nullptr),
                   rec(0, nullptr)}, {}, LDAP_UNAVAILABLE, {nullptr, nullptr},
                   "SASL requesting GETREALM, returning '<unavailable>'", nullptr});
  cases.push_back({"another id takes its own default", {rec(0x4003, "en"), rec(0, nullptr)}, {},
                   0, {"en"}, "SASL requesting LANGUAGE, returning 'en' (default='en'", nullptr});
  cases.push_back({"an unknown id", {rec(0x4100, nullptr), rec(0, nullptr)}, {},
                   LDAP_UNAVAILABLE, {nullptr},
                   "SASL requesting [unknown id 0x4100], returning '<unavailable>'", nullptr});
  // A password is a secret: answered, never written to the log.
  cases.push_back({"a password", {rec(0x4004, "pw-Secret-77"), rec(0, nullptr)}, {}, 0,
                   {"pw-Secret-77"}, "SASL requesting PASS, returning '<hidden>'",
                   "pw-Secret-77"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    plattest::LogCapture log({"LdapConnection"});
    EXPECT_EQ(pubKey::detail::saslInteract(nullptr, LDAP_SASL_QUIET, &c.defaults,
                                           c.records.data()),
              c.result);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      if (c.answers[i]) {
        EXPECT_STREQ(static_cast<const char*>(c.records[i].result), c.answers[i]);
        EXPECT_EQ(c.records[i].len, strlen(c.answers[i]));
      } else {
        EXPECT_EQ(c.records[i].result, nullptr);
      }
    }
    EXPECT_TRUE(log.contains(c.logged)) << log.all();
    if (c.notLogged) {
      EXPECT_FALSE(log.contains(c.notLogged)) << log.all();
    }
  }
}

}  // namespace
