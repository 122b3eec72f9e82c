// The binding of the GSSAPI library through its checked link, its status
// texts, and the acceptors' texts that need no KDC.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "StepsOnLoop.h"
#include "TestKdc.h"
#include "TrustedDir.h"
#include "plat/Exception.h"
#include "sso/AcceptorFactoryGss.h"
#include "sso/AcceptorGss.h"
#include "sso/GssApi.h"

namespace {

// The configuration directory of the tests, holding "ssolib".
struct ConfigDir {
  ConfigDir() { sso::setSsoConfigDirForTests(dir.path().c_str()); }
  ~ConfigDir() { sso::setSsoConfigDirForTests(nullptr); }
  zeltest::TrustedDir dir{"zel-ssolib"};
};

// The Kerberos library: a real library, without the GSSAPI functions.
std::string krb5Path() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&krb5_init_context), &info);
  return info.dli_fname ? std::filesystem::canonical(info.dli_fname).string() : "";
}

TEST(GssApi, LinkIsCheckedBeforeLoading) {
  struct Case {
    const char* what;
    const char* target;     // "gss", "libc", "text", or null: no link
    bool foreignLink;       // the link itself belongs to another user
    bool openDir;           // the directory is group-writable
    const char* available;  // null: available; else the start of the logged failure
    const char* failure;    // what constructing raises ({} for the path); null: loads
  };
  const Case cases[] = {
      {"a good link", "gss", false, false, nullptr, nullptr},
      {"the link of another user", "gss", true, false, "{}: permissions are not restrictive",
       "{}: permissions are not restrictive enough"},
      {"a group-writable folder", "gss", false, true, "{dir}: permissions are not restrictive",
       "{dir}: permissions are not restrictive enough"},
      {"no link", nullptr, false, false, "stat({})", "stat({}): No such file or directory (2)"},
      {"a link to a text file", "text", false, false, nullptr,
       "GSSAPI library \"{target}\" not found"},
      {"a library without GSSAPI", "libc", false, false, nullptr,
       "Function gss_release_buffer not found in {target} library"},
  };
  const std::string gss = ssotest::TestKdc::systemGssLibrary();
  if (gss.empty()) ZEL_SKIP_MISSING() << "the system's GSSAPI library (libgssapi-krb5-2)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigDir config;
    if (!config.dir.ok()) ZEL_SKIP_MISSING() << config.dir.whyNot();
    const std::string link = config.dir / "ssolib";
    std::string target;
    if (c.target && !strcmp(c.target, "gss")) target = gss;
    if (c.target && !strcmp(c.target, "libc")) target = krb5Path();
    if (c.target && !strcmp(c.target, "text")) {
      target = config.dir / "notalib.so";
      std::ofstream(target) << "not a library\n";
    }
    if (c.target) {
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    if (c.foreignLink) {
      ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    }
    if (c.openDir) {
      ASSERT_EQ(chmod(config.dir.path().c_str(), 0770), 0);
    }
    auto fill = [&](std::string text) {
      for (auto [key, value] : {std::pair<std::string, std::string>{"{}", link},
                                {"{dir}", config.dir.path()},
                                {"{target}", target}}) {
        size_t at = text.find(key);
        if (at != std::string::npos) text.replace(at, key.size(), value);
      }
      return text;
    };
    EXPECT_EQ(sso::ssoLibPath().str(), link);
    {
      plattest::LogCapture log({"GssApi"});
      EXPECT_EQ(sso::GssApi::isAvailable(), c.available == nullptr);
      if (c.available) {
        EXPECT_TRUE(log.contains(fill(c.available))) << log.all();
      }
    }
    try {
      sso::GssApi api;
      EXPECT_EQ(c.failure, nullptr);
      EXPECT_STREQ(api.path(), gss.c_str());
    } catch (plat::Exception& e) {
      ASSERT_NE(c.failure, nullptr) << e.message();
      EXPECT_EQ(e.message(), fill(c.failure));
    }
    chmod(config.dir.path().c_str(), 0700);
  }
}

TEST(GssApi, StatusCheckAndTexts) {
  ConfigDir config;
  if (!config.dir.ok()) ZEL_SKIP_MISSING() << config.dir.whyNot();
  const std::string gss = ssotest::TestKdc::systemGssLibrary();
  if (gss.empty()) ZEL_SKIP_MISSING() << "the system's GSSAPI library (libgssapi-krb5-2)";
  ASSERT_EQ(symlink(gss.c_str(), (config.dir / "ssolib").c_str()), 0);
  sso::GssApi api;
  struct Case {
    OM_uint32 major, minor;
    OM_uint32 result;    // when nothing is raised
    const char* raised;  // the text, or null
    const char* logged;  // a logged line, or null
  };
  const Case cases[] = {
      {GSS_S_COMPLETE, 0, 0, nullptr, nullptr},
      {GSS_S_CONTINUE_NEEDED, 0, 1, nullptr, "GssApi: op: Continue needed"},
      // Supplementary information alone: logged, and no completion.
      {GSS_S_DUPLICATE_TOKEN, 0, GSS_S_DUPLICATE_TOKEN, nullptr,
       "GssApi: op: The token was a duplicate of an earlier token (00000002:00000000, 0)"},
      {GSS_S_DEFECTIVE_TOKEN, 0, 0, "op: Invalid token was supplied (00090000:00000000, 0)",
       nullptr},
      // A minor code that no text describes.
      {GSS_S_FAILURE, 0x12345, 0,
       "op: Unspecified GSS failure.  Minor code may provide more information: <unknown> "
       "(000d0000:00012345, 74565)",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    plattest::LogCapture log({"GssApi"});
    try {
      EXPECT_EQ(api.check("op", c.major, c.minor), c.result);
      EXPECT_EQ(c.raised, nullptr);
    } catch (sso::GssApi::Error& e) {
      ASSERT_NE(c.raised, nullptr);
      EXPECT_STREQ(e.message(), c.raised);
      EXPECT_EQ(e.major, c.major);
      EXPECT_STREQ(e.type(), "");
    }
    if (c.logged) {
      EXPECT_TRUE(log.has(c.logged)) << log.all();
    }
  }
}

TEST(AcceptorGss, FlagsText) {
  struct Case {
    uint32_t flags;
    const char* text;
  };
  const Case cases[] = {
      {0, "<none>"},         {0x180, "<none>"},  // transferable and prot-ready say nothing
      {0x1, "DELEG"},        {0x3f, "DELEG MUTUAL REPLAY SEQUENCE CONF INTEG"},
      {0x42, "MUTUAL ANON"}, {0x1000 | 0x2 | 0x100, "MUTUAL 0x1000"},
      {0x10000, "0x10000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_STREQ(sso::AcceptorGss::flagsText(c.flags).str(), c.text);
  }
}

TEST(AcceptorGss, ExpandPrincipal) {
  char host[257] = {};
  ASSERT_EQ(gethostname(host, 256), 0);
  std::string machine(host);
  machine = machine.substr(0, machine.find('.'));
  setenv("ZEL_SSO_TEST_VAR", "from-env", 1);
  struct Case {
    const char* templ;
    std::string result;  // empty: raises
    const char* raised;
  };
  const Case cases[] = {
      {"HOST/$HOSTNAME", std::string("HOST/") + host, nullptr},
      {"http/${MACHINENAME}@EXAMPLE", "http/" + machine + "@EXAMPLE", nullptr},
      {"HOST/$ZEL_SSO_TEST_VAR", "HOST/from-env", nullptr},
      {"HOST/$$HOSTNAME", "HOST/$HOSTNAME", nullptr},
      {"HOST/$NO_SUCH_ZEL_VARIABLE", "", "unknown environment variable: NO_SUCH_ZEL_VARIABLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    try {
      EXPECT_EQ(sso::expandPrincipal(c.templ).str(), c.result);
      EXPECT_EQ(c.raised, nullptr);
    } catch (plat::Exception& e) {
      ASSERT_NE(c.raised, nullptr);
      EXPECT_STREQ(e.message(), c.raised);
    }
  }
  unsetenv("ZEL_SSO_TEST_VAR");
}

TEST(AcceptorFactoryGss, OnlyKerberosIsAPackage) {
  sso::AcceptorFactoryGss factory(nullptr);
  plat::StringList packages = factory.packages();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_STREQ(packages[0].str(), "Kerberos");
  for (const char* name : {"kerberos", "Kerberos ", "NTLM", ""}) {
    SCOPED_TRACE(name);
    try {
      factory.createAcceptor(nullptr, name);
      ADD_FAILURE() << "accepted";
    } catch (plat::Exception& e) {
      EXPECT_EQ(std::string(e.message()), std::string("Unknown package \"") + name + "\"");
    }
  }
}

}  // namespace

namespace {

// Counts what the acceptor asks of its implementation.
// Answers every step at once.
class FakeImpl : public sso::GssAcceptorImpl {
 public:
  std::unique_ptr<Request> beginNewContext(NewDone done) override {
    done(++made, nullptr);
    return nullptr;
  }
  void deleteContext(uint32_t id) override { deleted.push_back(id); }
  std::unique_ptr<Request> beginAccept(uint32_t, size_t, const uint8_t*,
                                       std::shared_ptr<sso::GssAcceptResult> result,
                                       std::function<void(std::exception_ptr)> done) override {
    result->reply = {9, 9};
    result->complete = false;
    done(nullptr);
    return nullptr;
  }
  std::unique_ptr<Request> beginSaveDelegCreds(uint32_t, SaveDone done) override {
    done(plat::String(), nullptr);
    return nullptr;
  }
  uint32_t made = 0;
  std::vector<uint32_t> deleted;
};

TEST(AcceptorGss, ContextLivesWithTheAcceptor) {
  FakeImpl impl;
  io::FdSelectManager loop(true);
  {
    sso::AcceptorGss first(&impl);
    sso::AcceptorGss second(&impl);
    // One opened by its first token, the other by the exchange's open.
    std::vector<uint8_t> reply{1, 2, 3};
    const uint8_t token[] = {1};
    EXPECT_EQ(ssotest::acceptToken(loop, first, 1, token, reply), nullptr);
    EXPECT_EQ(reply, (std::vector<uint8_t>{9, 9}));
    second.beginOpen([](std::exception_ptr) {});
  }
  EXPECT_EQ(impl.deleted, (std::vector<uint32_t>{2, 1}));
}

TEST(AcceptorGss, PrincipalFromTheParameter) {
  char host[257] = {};
  ASSERT_EQ(gethostname(host, 256), 0);
  FakeImpl impl;
  sso::AcceptorGss acceptor(&impl);
  EXPECT_EQ(acceptor.principal().str(), std::string("HOST/") + host);
  {
    zeltest::ScopedParam alias("KerberosPrincipalName", "zel/$MACHINENAME");
    EXPECT_EQ(std::string(acceptor.principal().str()).rfind("zel/", 0), 0u);
  }
  zeltest::ScopedParam spn("KerberosServicePrincipalName", "HOST/$NOT_A_ZEL_VARIABLE");
  try {
    acceptor.principal();
    ADD_FAILURE() << "expanded";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "unknown environment variable: NOT_A_ZEL_VARIABLE");
  }
}

}  // namespace
