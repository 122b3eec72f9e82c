// Single sign-on end to end: a ticket from a real KDC (kinit), the
// viewer's side of GSSAPI making the tokens, the Kerberos acceptors with
// the service key from a keytab, over TCP on loopback through a security
// type of generation 3.8 and over a socket pair through method 4 of
// generation 5.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LoopbackListener.h"
#include "RfbTestClientV5.h"
#include "ScopedParam.h"
#include "SecTypeViewer.h"
#include "Skip.h"
#include "TestAuth.h"
#include "TestCipher.h"
#include "TestCipherFactoryMgr.h"
#include "TestKdc.h"
#include "TestKeys.h"
#include "TestLoop.h"
#include "TestServerConn.h"
#include "TestServerConnV5.h"
#include "TrustedDir.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "os/AppInfo.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "sso/AcceptorFactoryGss.h"
#include "sso/GaiDirect.h"
#include "sso/GssApi.h"
#include "sso/SAuthSSO.h"
#include "sso/SSecTypeSSO.h"
#include "sysauth/EffectivePermissions.h"

namespace {

using rfbtest::Bytes;
using rfbtest::RfbTestClient;
using rfbtest::RfbTestClientRA2;
using rfbtest::RfbTestClientV5;

// nobody is an account on every Debian system, so its principal maps to
// a real local user.
const char kUser[] = "nobody";
const char kPassword[] = "nobody-password";

std::vector<uint8_t> bytesOf(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string token(const std::vector<uint8_t>& t) {
  return Bytes().u16(unsigned(t.size())).raw(std::string(t.begin(), t.end())).s;
}

// The principal list in force for one case.
struct EffectivePermissions {
  explicit EffectivePermissions(const char* text) : saved(sysauth::effectivePermissions()) {
    sysauth::setEffectivePermissions(text);
  }
  ~EffectivePermissions() { sysauth::setEffectivePermissions(saved.str()); }
  plat::String saved;
};

class SsoKdc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!os::hasAppName()) os::setAppName("zel_sso_tests");
    kdc = ssotest::TestKdc::startWith(
              [](ssotest::TestKdc& k) {
                k.addPrincipal(kUser, kPassword);
                k.addServicePrincipal("HOST/elsewhere.invalid");
              },
              why)
              .release();
  }
  static void TearDownTestSuite() {
    delete kdc;
    kdc = nullptr;
  }
  void SetUp() override {
    if (!kdc) ZEL_SKIP_MISSING() << "a KDC: " << why;
    if (!config.ok()) ZEL_SKIP_MISSING() << config.whyNot();
    const std::string gss = ssotest::TestKdc::systemGssLibrary();
    ASSERT_FALSE(gss.empty());
    ASSERT_EQ(symlink(gss.c_str(), (config / "ssolib").c_str()), 0);
    sso::setSsoConfigDirForTests(config.path().c_str());
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
  }
  void TearDown() override { sso::setSsoConfigDirForTests(nullptr); }

  static ssotest::TestKdc* kdc;
  static std::string why;
  zeltest::TrustedDir config{"zel-ssolib"};
  zeltest::ScopedParam accountCheck{"PamAccountCheck", "0"};
  sso::GaiDirect direct;
  sso::AcceptorFactoryGss acceptors{&direct};
};

ssotest::TestKdc* SsoKdc::kdc = nullptr;
std::string SsoKdc::why;

// What the viewer's tokens get: the session's user, or what follows the
// server's 0xFFFF.
struct LoginCase {
  const char* what;
  const char* permissions;  // the principal list in force
  bool otherService;        // the ticket is for another service
  const char* user;         // of the session; null: refused
};

const LoginCase kLogins[] = {
    {"a good ticket", "nobody:f", false, kUser},
    {"an account without rights", "nobody:", false, nullptr},
    {"a ticket for another service", "nobody:f", true, nullptr},
};

// Runs the token loop until the server's u16 0 or 0xFFFF; true for 0.
bool tokenLoop(ssotest::Initiator& viewer, const std::function<void(const std::string&)>& send,
               const std::function<unsigned()>& readU16,
               const std::function<std::string(unsigned)>& read) {
  send(token(viewer.step({})));
  for (;;) {
    const unsigned length = readU16();
    if (length == 0) return true;
    if (length == 0xFFFF) return false;
    std::vector<uint8_t> next = viewer.step(bytesOf(read(length)));
    if (!next.empty()) send(token(next));
  }
}

TEST_F(SsoKdc, LoginThroughTheSecurityType) {
  for (uint32_t type : {11u, 12u}) {
    for (const LoginCase& c : kLogins) {
      SCOPED_TRACE(std::string(c.what) + ", type " + std::to_string(type));
      plattest::LogCapture log({"SSecTypeSSO", "AcceptorGss"});
      EffectivePermissions permissions(c.permissions);
      rfbtest::TestLoop loop(std::chrono::seconds(30));
      rfbsec::SSecTypeFactoryMgr mgr;
      mgr.setSecTypes({type}, {plat::String("SingleSignOn")}, {}, {});
      rfbtest::TestPasswdVerifier verifier;
      sso::SSecTypeSSOFactory factory(&mgr, &acceptors, &verifier, &ssotest::keyStore());
      int serverFd = -1;
      const int fd = rfbtest::LoopbackListener().connect(&serverFd);
      auto conn = std::make_unique<rfbtest::TestServerConn>(&mgr);
      conn->attach(new io::FdIo(serverFd));
      {
        RfbTestClientRA2 v(fd, loop.wait(), &ssotest::viewerKey());
        v.readServerVersion();
        v.sendVersion(3, 8);
        v.read(v.u8());
        v.write(std::string(1, char(type)));
        v.keyExchange(16);
        ASSERT_EQ(v.u8(), 1);
        v.write(Bytes().u8(1).u32(1).str8("Kerberos").s);
        ASSERT_EQ(v.read(v.u8()), "Kerberos");
        ASSERT_EQ(v.u8(), 0) << "a principal follows";
        EXPECT_EQ(v.read(v.u8()).rfind("HOST/", 0), 0u);
        const std::string target =
            c.otherService ? "HOST/elsewhere.invalid@" + kdc->realm() : kdc->servicePrincipal();
        ssotest::Initiator viewer(kdc->kinit(kUser, kPassword), target, false);
        const bool accepted = tokenLoop(
            viewer, [&](const std::string& b) { v.write(b); }, [&] { return unsigned(v.u16()); },
            [&](unsigned n) { return v.read(n); });
        EXPECT_EQ(accepted, c.user != nullptr) << log.all();
        if (!accepted) {
          // Refused or failed, the only package is gone: user name and password.
          EXPECT_EQ(v.u8(), 0);
          v.write(Bytes().str8("viewer").str8("secret").s);
        } else {
          EXPECT_TRUE(viewer.complete());
        }
        if (type == 12) v.plain();
        EXPECT_EQ(v.u32(), 0u);
        ASSERT_TRUE(loop.runUntil([&] { return conn->getSession() != nullptr; }));
        EXPECT_STREQ(conn->getSession()->name.str(), c.user ? c.user : "viewer");
      }
      conn->releaseIo();
      loop.settle();
      conn.reset();
      close(fd);
    }
  }
}

TEST_F(SsoKdc, LoginThroughMethodFour) {
  for (const LoginCase& c : kLogins) {
    SCOPED_TRACE(c.what);
    EffectivePermissions permissions(c.permissions);
    rfbtest::TestLoop loop(std::chrono::seconds(30));
    rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV5::kTestSuite}}};
    rfbtest::TestAuth auth{"TestAuth"};
    auth.setFlows({{{4, "SingleSignOn"}}});
    sso::SAuthSSOFactory method{&auth.mgr, &acceptors};
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    conn->attach(new io::FdIo(fds[0]));
    {
      RfbTestClientV5 v(fds[1], loop.wait());
      std::vector<RfbTestClientV5::Method> offered = v.authenticateUpToOffer();
      ASSERT_EQ(offered.size(), 1u);
      v.chooseMethod(4);
      auto body = [&] {
        const std::string msg = v.readMsgAnsweringKeys();
        rfbtest::MsgFields f(msg);
        f.expectType(24);
        return f.rest();
      };
      v.sendMsg(Bytes().u16(24).u16(1).str8("Kerberos").s);
      const std::string offer = body();
      ASSERT_EQ(offer.substr(0, 10), Bytes().str8("Kerberos").u8(0).s);
      const std::string target =
          c.otherService ? "HOST/elsewhere.invalid@" + kdc->realm() : kdc->servicePrincipal();
      ssotest::Initiator viewer(kdc->kinit(kUser, kPassword), target, false);
      std::string pending;  // the rest of the current message
      const bool accepted = tokenLoop(
          viewer, [&](const std::string& b) { v.sendMsg(Bytes().u16(24).raw(b).s); },
          [&] {
            if (pending.empty()) pending = body();
            const unsigned n = uint8_t(pending[0]) << 8 | uint8_t(pending[1]);
            pending.erase(0, 2);
            return n;
          },
          [&](unsigned n) {
            std::string r = pending.substr(0, n);
            pending.erase(0, n);
            return r;
          });
      EXPECT_EQ(accepted, c.user != nullptr);
      if (accepted) {
        v.readAuthDone();
        ASSERT_TRUE(conn->getSession());
        EXPECT_STREQ(conn->getSession()->name.str(), c.user);
      } else {
        // The empty package name ends the method; no method is left.
        EXPECT_EQ(body(), std::string(1, '\0'));
        EXPECT_TRUE(loop.runUntil([&] { return conn->isClosed(); }));
        EXPECT_FALSE(conn->getSession());
      }
    }
    conn->releaseIo();
    loop.settle();
    conn.reset();
    close(fds[1]);
  }
}

}  // namespace
