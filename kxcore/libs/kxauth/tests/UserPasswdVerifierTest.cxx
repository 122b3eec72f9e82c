// Password verifiers: the manager's choice and order, the None verifier,
// and the user-name and password method.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TextsConn.h"
#include "VerifyNow.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/UserPasswdVerifierMgr.h"
#include "kxauth/UserPasswdVerifierNone.h"
#include "plat/Exception.h"
#include "rfb/ConnClose.h"

namespace kxauth {
namespace {

using kxauthtest::TextsConn;

// Accepts one password; records the calls in a shared log.
class Recording : public UserPasswdVerifierSync {
 public:
  Recording(const char* name, std::string* log, bool accept = false)
      : name_(name), log_(log), accept_(accept) {}
  const char* name() override { return name_; }
  bool needsUserName(SConn&) override { return true; }
  bool needsPassword(SConn&) override { return true; }
  SSession* verify(SConn&, const char*, const char* password) override {
    *log_ += std::string(name_) + ":" + password + ";";
    if (!accept_) return nullptr;
    auto* s = new SSessionWithPerms();
    s->texts.emplace_back(name_);
    s->texts.emplace_back("extra");
    s->permissions.parse("d");
    return s;
  }

 private:
  const char* name_;
  std::string* log_;
  bool accept_;
};

std::vector<plat::String> texts(std::initializer_list<const char*> list) {
  std::vector<plat::String> out;
  for (const char* t : list)
    out.emplace_back(t);
  return out;
}

TEST(UserPasswdVerifierMgr, AsksTheNamedVerifiersInOrder) {
  std::string log;
  Recording system("SystemAuth", &log);
  Recording zel("ZelAuth", &log, true);
  UserPasswdVerifierMgr mgr;
  mgr.enableVerifier(&zel, true);
  mgr.enableVerifier(&system, true);
  mgr.enableVerifier(&system, true);  // once only
  EXPECT_EQ(mgr.enabled().size(), 2u);
  TextsConn conn;
  conn.texts = texts({"SystemAuth", "ZelAuth"});
  std::unique_ptr<SSession> s(verifyNow(mgr, conn, "bob", "pw"));
  ASSERT_TRUE(s);
  EXPECT_EQ(log, "SystemAuth:pw;ZelAuth:pw;");
  EXPECT_EQ(mgr.selectVerifiers(false, texts({"ZelAuth", "Nope", "ZelAuth"})).size(), 2u);

  mgr.enableVerifier(&system, false);
  mgr.enableVerifier(&system, false);  // not there: nothing changes
  EXPECT_EQ(mgr.enabled().size(), 1u);
}

TEST(UserPasswdVerifierMgr, UnknownVerifiers) {
  UserPasswdVerifierMgr mgr;
  TextsConn conn;
  conn.texts = texts({"Foo", "Bar"});
  try {
    verifyNow(mgr, conn, "bob", "pw");
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "Unknown verifier(s): Foo, Bar");
  }
}

TEST(UserPasswdVerifierMgr, NoneVerifierCases) {
  UserPasswdVerifierMgr mgr;
  mgr.enableVerifier(&UserPasswdVerifierNone::instance(), true);
  struct Case {
    const char* name;
    bool requiresAuth;
    const char* user;
    const char* password;
    bool session;
  };
  const Case cases[] = {
      {"empty credentials", false, "", "", true},
      {"a user name", false, "x", "", false},
      {"a password", false, "", "x", false},
      {"requiresAuth", true, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextsConn conn;
    conn.texts = texts({"None"});
    if (c.requiresAuth) conn.properties.insert(plat::String("requiresAuth"));
    std::unique_ptr<SSession> s(verifyNow(mgr, conn, c.user, c.password));
    EXPECT_EQ(bool(s), c.session);
    if (s) {
      EXPECT_STREQ(s->texts.at(0).get(), "None");
    }
  }
  TextsConn conn;
  conn.texts = texts({"None"});
  EXPECT_FALSE(mgr.needsUserName(conn));
  EXPECT_FALSE(mgr.needsPassword(conn));
}

// A verifier that needs a password never sees an empty one: system
// accounts without a password must not come in from the network.
TEST(UserPasswdVerifierMgr, EmptyPasswordsNeverReachPasswordVerifiers) {
  std::string log;
  Recording system("SystemAuth", &log, true);
  UserPasswdVerifierMgr mgr;
  mgr.enableVerifier(&system, true);
  mgr.enableVerifier(&UserPasswdVerifierNone::instance(), true);
  TextsConn conn;
  conn.texts = texts({"SystemAuth"});
  EXPECT_EQ(verifyNow(mgr, conn, "root", ""), nullptr);
  EXPECT_EQ(log, "");
  conn.texts = texts({"SystemAuth", "None"});
  std::unique_ptr<SSession> anon(verifyNow(mgr, conn, "", ""));
  ASSERT_TRUE(anon);
  EXPECT_STREQ(anon->texts.at(0).get(), "None");
  EXPECT_EQ(log, "");
  EXPECT_TRUE(mgr.needsPassword(conn));
}

TEST(UserPasswdVerifierMgr, DefaultVerifierSatisfiesTheFirstText) {
  std::string log;
  Recording def("Default", &log, true);
  UserPasswdVerifierMgr mgr(&def);
  TextsConn conn;
  conn.texts = texts({"SystemAuth", "ZelAuth"});
  std::unique_ptr<SSession> s(verifyNow(mgr, conn, "bob", "pw"));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->texts.size(), 1u);
  EXPECT_STREQ(s->texts[0].get(), "SystemAuth");
}

}  // namespace
}  // namespace kxauth
