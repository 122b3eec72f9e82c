// The binding of the LDAP library through its checked link.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "LogCapture.h"
#include "Skip.h"
#include "TestSlapd.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "pubKey/LdapApi.h"
#include "pubKey/LdapConnection.h"

namespace {

// liblber: a real library with ber_free but none of the ldap_ functions.
std::string lberPath() {
  for (const char* name : {"liblber.so.2", "liblber-2.5.so.0", "liblber.so"}) {
    void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (!h) continue;
    Dl_info info{};
    std::string path;
    void* fn = dlsym(h, "ber_free");
    if (fn && dladdr(fn, &info) && info.dli_fname)
      path = std::filesystem::canonical(info.dli_fname).string();
    dlclose(h);
    if (!path.empty()) return path;
  }
  return "";
}

// A copy in the trusted folder: the build tree need not pass the check.
std::string copyShim(const char* built, const zeltest::TrustedDir& dir) {
  const std::string copy = dir / "libshim.so";
  std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return copy;
}

// One process: every failure leaves nothing behind, so the good link made
// last still loads.
TEST(LdapApi, LinkIsCheckedBeforeLoading) {
  struct Case {
    const char* what;
    const char* target;   // "ldap", "lber", "short", "text", or null: no link
    bool foreignLink;     // the link belongs to another user
    bool openDir;         // the folder is group-writable
    bool slashEnd;        // the configuration directory is given with a "/" at its end
    const char* unavail;  // null: available; else part of the level-100 line
    const char* failure;  // what get() raises; null: loads
    const char* logged;   // part of a line logged by get(), or null
  };
  const Case cases[] = {
      {"no link", nullptr, false, false, false, "{} must be created and point to libldap.so",
       "{} must be created and point to libldap.so", nullptr},
      {"the link of another user", "ldap", true, false, false,
       "{}: permissions are not restrictive", "{}: permissions are not restrictive enough",
       nullptr},
      {"a group-writable folder", "ldap", false, true, false,
       "{dir}: permissions are not restrictive", "{dir}: permissions are not restrictive enough",
       nullptr},
      {"a link to a text file", "text", false, false, false, nullptr, "LDAP DLL not found",
       "LdapApi: {target}"},
      {"a library without the LDAP functions", "lber", false, false, false, nullptr,
       "LDAP DLL not found", "LdapApi: Ldap library error: failed to load ldap_err2string"},
      {"a library lacking ldap_value_free", "short", false, false, false, nullptr,
       "LDAP DLL not found", "LdapApi: Ldap library error: failed to load ldap_value_free"},
      {"a good link, folder ending in /", "ldap", false, false, true, nullptr, nullptr,
       "LdapApi: Bound to {target}"},
  };
  const std::string ldap = pubkeytest::TestSlapd::systemLdapLibrary();
  const std::string lber = lberPath();
  if (ldap.empty() || lber.empty()) ZEL_SKIP_MISSING() << "the system's libldap (libldap-2.5-0)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::TrustedDir dir("zel-ldaplib");
    if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
    const std::string given = dir.path() + (c.slashEnd ? "/" : "");
    pubKey::setLdapConfigDirForTests(given.c_str());
    const std::string link = dir / "ldaplib";
    std::string target;
    if (c.target && !strcmp(c.target, "ldap")) target = ldap;
    if (c.target && !strcmp(c.target, "lber")) target = lber;
    if (c.target && !strcmp(c.target, "short")) target = copyShim(ZEL_LDAP_SHIM_SHORT, dir);
    if (c.target && !strcmp(c.target, "text")) {
      target = dir / "notalib.so";
      std::ofstream(target) << "not a library\n";
    }
    if (c.target) {
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    if (c.foreignLink) {
      ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    }
    if (c.openDir) {
      ASSERT_EQ(chmod(dir.path().c_str(), 0770), 0);
    }
    auto fill = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{}", link},
                                {"{dir}", dir.path()},
                                {"{target}", target}}) {
        size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), value);
      }
      return text;
    };
    EXPECT_EQ(pubKey::ldapLibPath().str(), link);
    {
      plattest::LogCapture log({"LdapApi"});
      EXPECT_EQ(pubKey::LdapApi::isAvailable(), c.unavail == nullptr);
      if (c.unavail) {
        EXPECT_TRUE(log.contains(fill(c.unavail))) << log.all();
      }
    }
    plattest::LogCapture log({"LdapApi"});
    try {
      pubKey::LdapApi& api = pubKey::LdapApi::get();
      EXPECT_EQ(c.failure, nullptr);
      EXPECT_STREQ(api.path(), ldap.c_str());
      EXPECT_NE(api.ber_free, nullptr);
      EXPECT_NE(api.ldap_value_free, nullptr);
      EXPECT_STREQ(api.ldap_err2string(LDAP_SUCCESS), "Success");
      // Debian's libldap brings Cyrus SASL.
      EXPECT_NE(api.sasl_version, nullptr);
      EXPECT_TRUE(log.contains("LdapApi:   LDAP library: OpenLDAP, version 2.")) << log.all();
      EXPECT_TRUE(log.contains("LdapApi:   SASL library: Cyrus SASL, version 2.")) << log.all();
      // Once made, the same table.
      EXPECT_EQ(&pubKey::LdapApi::get(), &api);
    } catch (plat::Exception& e) {
      ASSERT_NE(c.failure, nullptr) << e.message();
      EXPECT_EQ(e.message(), fill(c.failure));
    }
    if (c.logged) {
      EXPECT_TRUE(log.contains(fill(c.logged))) << log.all();
    }
    chmod(dir.path().c_str(), 0700);
    pubKey::setLdapConfigDirForTests(nullptr);
  }
}

// A library without Cyrus SASL binds, and says nothing of SASL.
TEST(LdapApi, LibraryWithoutSasl) {
  zeltest::TrustedDir dir("zel-ldaplib");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  const std::string shim = copyShim(ZEL_LDAP_SHIM, dir);
  ASSERT_EQ(symlink(shim.c_str(), (dir / "ldaplib").c_str()), 0);
  pubKey::setLdapConfigDirForTests(dir.path().c_str());
  plattest::LogCapture log({"LdapApi"});
  pubKey::LdapApi& api = pubKey::LdapApi::get();
  EXPECT_EQ(api.sasl_version, nullptr);
  EXPECT_NE(api.ldap_value_free, nullptr);
  EXPECT_TRUE(log.has("LdapApi: Bound to " + shim)) << log.all();
  EXPECT_FALSE(log.contains("SASL library")) << log.all();
  EXPECT_FALSE(log.contains("LDAP library")) << log.all();
  pubKey::setLdapConfigDirForTests(nullptr);
}

// The texts of LDAP failures: the library's own text for the code, and
// "<unknown>" while there is no library to ask (never the end of the
// process).
TEST(LdapException, Texts) {
  zeltest::TrustedDir dir("zel-ldaplib");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  pubKey::setLdapConfigDirForTests(dir.path().c_str());
  {
    pubKey::LdapException e(LDAP_INVALID_CREDENTIALS, "ldap_sasl_bind_s(%s)", "x");
    EXPECT_STREQ(e.message(), "ldap_sasl_bind_s(x): <unknown> (49)");
    pubKey::LdapException h(nullptr, LDAP_SERVER_DOWN, "ldap_result");
    EXPECT_STREQ(h.message(), "ldap_result: <no diagnostic> [<unknown> (-1)]");
  }
  if (!pubkeytest::TestSlapd::linkLdapLib(dir.path()))
    ZEL_SKIP_MISSING() << "the system's libldap (libldap-2.5-0)";
  struct Case {
    int kind;  // 0 code, 1 code and handle, 2 option
    int code;
    const char* message;
  };
  const Case cases[] = {
      {0, LDAP_INVALID_CREDENTIALS, "op: Invalid credentials (49)"},
      {0, LDAP_NO_SUCH_OBJECT, "op: No such object (32)"},
      {1, LDAP_TIMEOUT, "op: <no diagnostic> [Timed out (-5)]"},
      {2, -1, "op: bad option (-1)"},
      {2, LDAP_PARAM_ERROR, "op: Bad parameter to an ldap routine (-9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (c.kind == 0) {
      pubKey::LdapException e(c.code, "op");
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), "Ldap");
      EXPECT_EQ(e.code, c.code);
    } else if (c.kind == 1) {
      pubKey::LdapException e(nullptr, c.code, "op");
      EXPECT_STREQ(e.message(), c.message);
    } else {
      pubKey::LdapOptException e(c.code, "op");
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), "Ldap");
    }
  }
  // Cut like every exception.
  pubKey::LdapException longOne(LDAP_NO_SUCH_OBJECT, "%s", std::string(400, 'x').c_str());
  EXPECT_EQ(strlen(longOne.message()), 255u);
  pubKey::setLdapConfigDirForTests(nullptr);
}

}  // namespace
