// The server's own passwords: stored forms, the checks, the built-in users,
// guests and the back end of the classic password type.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TextsConn.h"
#include "crypto/PasswordHash.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogDestMem.h"
#include "plat/svc/ObfPasswd.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace svr {
namespace {

constexpr int kPriority = plat::kPriorityPreference;

plat::MBuf<unsigned char> obfuscated(const char* text) {
  plat::MBuf<unsigned char> out;
  plat::obfuscatePasswd(out, text);
  return out;
}

plat::MBuf<unsigned char> bytes(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                   int(s.size()));
}

void set(plat::BinaryParameter& p, const plat::MBuf<unsigned char>& v) {
  p.setValue(v.length(), v.data(), kPriority);
}

// Every stored password back to empty, the extra users on.
struct CleanPasswords {
  CleanPasswords() { reset(); }
  ~CleanPasswords() { reset(); }
  void reset() {
    for (plat::BinaryParameter* p : {&passwordParam(), &adminPasswordParam(),
                                     &viewOnlyPasswordParam(), &inputOnlyPasswordParam(),
                                     &guestPasswordParam()})
      p->unset(kPriority, false);
    guestPermissionsParam().unset(kPriority, false);
    guestUserNameParam().unset(kPriority, false);
    UserPasswdVerifierZelAuth::instance().enabled = true;
  }
};

std::vector<std::string> logLines() {
  std::vector<std::string> out;
  for (const plat::LogDestMem::Entry& e : plat::LogDestMem::instance().entries())
    if (e.source == "ZelAuthUtil" || e.source == "UserPasswdVerifierZelAuth")
      out.push_back(std::to_string(e.level) + " " + e.text);
  return out;
}

TEST(ZelAuthUtil, StoredFormsAndChecks) {
  const plat::MBuf<unsigned char> hash = crypto::hashPassword("secret", 1);
  struct Case {
    const char* name;
    plat::MBuf<unsigned char> value;
    const char* typed;
    bool set;
    bool match;
    const char* plain;  // the classic type's password; null for none
    std::vector<std::string> log;
  };
  std::string withMarker(reinterpret_cast<const char*>(obfuscated("g\xc3\xa9").data()), 8);
  withMarker += "UTF8";
  const std::vector<Case> cases = {
      {"obfuscated, right", obfuscated("secret"), "secret", true, true, "secret", {}},
      {"obfuscated, wrong", obfuscated("secret"), "secreT", true, false, "secret", {}},
      {"obfuscated, longer typed", obfuscated("secret"), "secret1", true, false, "secret", {}},
      {"obfuscated, shorter typed", obfuscated("secret"), "secre", true, false, "secret", {}},
      {"obfuscated, nothing typed", obfuscated("secret"), "", true, false, "secret", {}},
      {"obfuscated with UTF8", bytes(withMarker), "g\xc3\xa9", true, true, "g\xc3\xa9", {}},
      {"P2a, right", hash, "secret", true, true, nullptr, {}},
      {"P2a, wrong", hash, "Secret", true, false, nullptr, {}},
      {"P2a, nothing typed", hash, "", true, false, nullptr, {}},
      {"empty value", plat::MBuf<unsigned char>(), "x", false, false, nullptr,
       {"0 No password configured for default user"}},
      {"bad length", bytes("1234567"), "x", false, false, nullptr,
       {"100 Error getting password for default user: bad obfuscated password length",
        "0 No password configured for default user"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZelAuthUtil::isPasswordSet(c.value), c.set);
    plat::LogDestMem::instance().clear();
    EXPECT_EQ(ZelAuthUtil::checkPassword(c.typed, c.value, ""), c.match);
    EXPECT_EQ(logLines(), c.log);
    plat::String plain = ZelAuthUtil::plainPassword(c.value, nullptr, false);
    if (c.plain)
      EXPECT_STREQ(plain.get(), c.plain);
    else
      EXPECT_TRUE(plain.isNull());
  }
}

TEST(ZelAuthUtil, EmptyTextIsNoPassword) {
  for (bool obfuscate : {true, false}) {
    SCOPED_TRACE(obfuscate);
    EXPECT_EQ(ZelAuthUtil::encodePassword("", obfuscate).length(), 0);
    EXPECT_EQ(ZelAuthUtil::encodePassword(nullptr, obfuscate).length(), 0);
    EXPECT_STREQ(ZelAuthUtil::encodePasswordHex("", obfuscate).str(), "");
    const plat::MBuf<unsigned char> v = ZelAuthUtil::encodePassword("pw", obfuscate);
    EXPECT_TRUE(ZelAuthUtil::isPasswordSet(v));
    EXPECT_TRUE(ZelAuthUtil::checkPassword("pw", v, nullptr));
    EXPECT_FALSE(ZelAuthUtil::checkPassword("", v, nullptr));
    EXPECT_EQ(crypto::isPasswordHash(v.length(), v.data()), !obfuscate);
  }
  // A record of the empty text made elsewhere still lets nobody in.
  const plat::MBuf<unsigned char> emptyHash = crypto::hashPassword("", 1);
  EXPECT_FALSE(ZelAuthUtil::checkPassword("", emptyHash, nullptr));
  EXPECT_EQ(ZelAuthUtil::encodePasswordHex("ab", true).length(), 16);
}

TEST(UserPasswdVerifierZelAuth, BuiltInUsers) {
  CleanPasswords clean;
  kxauthtest::TextsConn conn;  // the verifiers do not look at it
  UserPasswdVerifierZelAuth& v = UserPasswdVerifierZelAuth::instance();
  set(passwordParam(), obfuscated("userpw"));
  EXPECT_FALSE(v.needsUserName(conn));
  set(adminPasswordParam(), ZelAuthUtil::encodePassword("adminpw", false));
  set(viewOnlyPasswordParam(), obfuscated("viewpw"));
  EXPECT_TRUE(v.needsUserName(conn));
  EXPECT_TRUE(v.needsPassword(conn));
  struct Case {
    bool enabled;
    const char* user;
    const char* password;
    const char* role;  // null: refused
    const char* perms;
    const char* log;
  };
  const Case cases[] = {
      {true, "", "userpw", "Standard", "d", nullptr},
      {true, "user", "userpw", "Standard", "d", nullptr},
      {true, "ADMIN", "adminpw", "Admin", "f", nullptr},
      {true, "viewonly", "viewpw", "ViewOnly", "v", nullptr},
      {true, "admin", "userpw", nullptr, nullptr, nullptr},
      {true, "inputonly", "x", nullptr, nullptr, "0 No password configured for inputonly user"},
      {true, "nobody", "userpw", nullptr, nullptr, "30 Unknown user: nobody"},
      {false, "admin", "adminpw", nullptr, nullptr, "30 Unknown user: admin"},
      {false, "", "userpw", "Standard", "d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " enabled " + std::to_string(c.enabled));
    v.enabled = c.enabled;
    plat::LogDestMem::instance().clear();
    std::unique_ptr<kxauth::SSession> s(v.verify(conn, c.user, c.password));
    const std::vector<std::string> lines = logLines();
    if (c.log)
      EXPECT_EQ(lines, std::vector<std::string>{c.log});
    else
      EXPECT_TRUE(lines.empty());
    if (!c.role) {
      EXPECT_FALSE(s);
      continue;
    }
    auto* p = dynamic_cast<kxauth::SSessionWithPerms*>(s.get());
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->role.get(), c.role);
    EXPECT_TRUE(p->permissions.equalValues(kxauth::Permissions(c.perms)));
    EXPECT_STREQ(p->name.get(), c.user);
    ASSERT_EQ(p->texts.size(), 1u);
    EXPECT_STREQ(p->texts[0].get(), "ZelAuth");
    EXPECT_FALSE(p->guest);
  }
  v.enabled = false;
  EXPECT_FALSE(v.needsUserName(conn));
}

TEST(UserPasswdVerifierGuestAuth, GuestRules) {
  CleanPasswords clean;
  kxauthtest::TextsConn conn;  // the verifiers do not look at it
  UserPasswdVerifierGuestAuth v;
  struct Case {
    const char* name;
    const char* guestPassword;  // null: none
    const char* perms;
    const char* user;
    const char* typed;
    bool accepted;
    const char* want;
  };
  const Case cases[] = {
      {"no password, q dropped", nullptr, "dq", "GUEST", "", true, "d"},
      {"no password, other name", nullptr, "f", "guest2", "", false, nullptr},
      {"password right, q kept", "gpw", "dq", "guest", "gpw", true, "dq"},
      {"password wrong", "gpw", "d", "guest", "nope", false, nullptr},
      {"password right, no rights", "gpw", "", "guest", "gpw", true, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clean.reset();
    if (c.guestPassword) set(guestPasswordParam(), obfuscated(c.guestPassword));
    guestPermissionsParam().setParam(c.perms, kPriority);
    EXPECT_EQ(v.needsPassword(conn), c.guestPassword != nullptr);
    EXPECT_TRUE(v.needsUserName(conn));
    std::unique_ptr<kxauth::SSession> s(v.verify(conn, c.user, c.typed));
    if (!c.accepted) {
      EXPECT_FALSE(s);
      continue;
    }
    auto* p = dynamic_cast<kxauth::SSessionWithPerms*>(s.get());
    ASSERT_TRUE(p);
    kxauth::Permissions want(c.want);
    EXPECT_TRUE(p->permissions.equalValues(want)) << p->permissions.toString();
    EXPECT_EQ(p->permissions.granted('q'), c.guestPassword != nullptr && c.want[1] == 'q');
    EXPECT_TRUE(p->guest);
    EXPECT_STREQ(p->role.get(), "Guest");
    EXPECT_STREQ(p->texts[0].get(), "GuestAuth");
  }
  // The alias reaches the same parameter.
  EXPECT_TRUE(plat::Configuration::global()->setParam("GuestAccess", "v", kPriority));
  EXPECT_STREQ(guestPermissionsParam().getValueStr().get(), "v");
}

TEST(SSecTypeZelAuthBackend, PasswordAndSession) {
  CleanPasswords clean;
  SSecTypeZelAuthBackend& b = SSecTypeZelAuthBackend::instance();
  EXPECT_TRUE(b.getPassword(false).isNull());
  EXPECT_FALSE(hasMainPassword());
  set(passwordParam(), obfuscated("classic"));
  EXPECT_STREQ(b.getPassword(true).get(), "classic");
  EXPECT_TRUE(hasMainPassword());
  // A hash record serves the user-name-and-password method only.
  set(passwordParam(), ZelAuthUtil::encodePassword("classic", false));
  plat::LogDestMem::instance().clear();
  EXPECT_TRUE(b.getPassword(true).isNull());
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"100 Error getting password for default user: ZelAuth "
                                     "sectype not supported with salted hash"});
  std::unique_ptr<kxauth::SSession> s(b.createSession());
  auto* p = dynamic_cast<kxauth::SSessionWithPerms*>(s.get());
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->name.get(), "");
  EXPECT_TRUE(p->permissions.equalValues(kxauth::Permissions("d")));
  EXPECT_STREQ(p->texts[0].get(), "ZelAuth");
  EXPECT_TRUE(p->role.isNull());
}

}  // namespace
}  // namespace svr
