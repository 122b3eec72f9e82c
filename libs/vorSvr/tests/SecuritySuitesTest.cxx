// The cipher suites and authentication warnings of the server program's
// feature set: a core of the real feature set takes generation-5 viewers
// over TCP on loopback, and each suite is negotiated exactly while the
// features that bring it are enabled.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "LoopbackListener.h"
#include "PskFlags.h"
#include "RfbTestClientV5.h"
#include "ScratchConfig.h"
#include "Skip.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/FileOps.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/cipherSuites.h"
#include "score/StatusEventDb.h"
#include "score/ZelServerCore.h"
#include "svr/ConnNotifier.h"
#include "svr/SConn.h"
#include "svr/ZelAuthUtil.h"
#include "sysauth/PamConversation.h"
#include "vorSvr/VorSvrManager.h"

namespace {

using rfbtest::ClientError;
using rfbtest::RfbTestClient;
using rfbtest::RfbTestClientV5;

using namespace vorsvrtest;

// Changes features and parameters on a running core, then reads the effect from what a viewer is
// offered or refused and from the events the core holds. Three of the tests walk a table whose
// rows share one core, so each row has to set or put back what the next depends on. The system
// account test writes its own PAM folder and points the server at it before any viewer connects.
class SecuritySuites : public CoreFixture {};

const uint16_t kSuites[] = {0x0202, 0x0303, 0x0B03, 0x0204, 0x0602, 0x0703, 0x0F03, 0x0101};

TEST_F(SecuritySuites, EachSuiteWhileItsFeaturesAreEnabled) {
  struct Case {
    const char* what;
    std::vector<const char*> disabled;
    std::set<uint16_t> negotiated;
  };
  // Some suites survive several rows: 0x0204 and 0x0101 stay without SecurityRA4 or SecurityRA4Psk
  // and go with SecurityNoneCiphers, while turning off MaxEncryption removes 0x0303, 0x0B03,
  // 0x0703 and 0x0F03 across features.
  const std::vector<Case> cases = {
      {"every feature", {}, {0x0202, 0x0303, 0x0B03, 0x0204, 0x0602, 0x0703, 0x0F03, 0x0101}},
      {"without RA4", {"SecurityRA4"}, {0x0204, 0x0602, 0x0703, 0x0F03, 0x0101}},
      {"without RA4-PSK", {"SecurityRA4Psk"}, {0x0202, 0x0303, 0x0B03, 0x0204, 0x0101}},
      {"without the unencrypted suites",
       {"SecurityNoneCiphers"},
       {0x0202, 0x0303, 0x0B03, 0x0602, 0x0703, 0x0F03}},
      {"128 bits only without MaxEncryption", {"MaxEncryption"}, {0x0202, 0x0204, 0x0602, 0x0101}},
      {"RA4 alone", {"SecurityRA4Psk", "SecurityNoneCiphers"}, {0x0202, 0x0303, 0x0B03}},
  };
  serverKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : c.disabled)
      feature(name)->setEnabled(false);
    for (uint16_t suite : kSuites) {
      SCOPED_TRACE(rfb::cipherSuiteName(suite).str());
      const bool expected = c.negotiated.count(suite) != 0;
      // Comparing the full text makes a refusal for another reason fail too. With SecurityRA4 off,
      // 0x0202 must give the refusal text while 0x0602 still gives its suite name.
      EXPECT_EQ(negotiate(suite),
                expected ? rfb::cipherSuiteName(suite).str() : "refused: NoMatchingCipherSuites");
    }
    // The next row assumes every feature is on. The checks above are EXPECT, so a mismatch still
    // reaches this loop.
    for (const char* name : c.disabled)
      feature(name)->setEnabled(true);
  }
}

TEST_F(SecuritySuites, WithoutCipherFeaturesGenerationFourIsTheHighest) {
  EXPECT_EQ(greeting(), "RFB 005.000\n");
  for (const char* name : {"SecurityRA4", "SecurityRA4Psk", "SecurityNoneCiphers"})
    feature(name)->setEnabled(false);
  EXPECT_EQ(greeting(), "RFB 004.001\n");
  // Enabled again, fresh factories serve.
  for (const char* name : {"SecurityRA4", "SecurityRA4Psk", "SecurityNoneCiphers"})
    feature(name)->setEnabled(true);
  EXPECT_EQ(greeting(), "RFB 005.000\n");
  EXPECT_EQ(negotiate(0x0602), "RA4-PSK_128");
}

TEST_F(SecuritySuites, WarningsAboutMissingOrRiskyAuthentication) {
  struct Case {
    const char* authentication;
    bool password;
    bool empty, bad, missing;
  };
  // The unknown name ZelAuht is what raises BadAuth, so its spelling must stay. The last row
  // repeats the first and catches an event that lingers after its cause is gone. "ZelAuth,None"
  // without a password expects two events at once, PasswordEmpty and PasswordMissing.
  const std::vector<Case> cases = {
      {"ZelAuth", true, false, false, false},
      {"ZelAuth", false, false, false, true},
      {"None", true, true, false, false},
      {"ZelAuth,None", false, true, false, true},
      {"SystemAuth", true, false, false, false},
      {"InteractiveSystemAuth", true, false, false, false},
      {"ZelAuht", true, false, true, false},
      {"ZelAuth", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authentication) + (c.password ? " with" : " without") + " password");
    setParam("Authentication", c.authentication);
    // A row without a password has to unset the parameter, or the one from an earlier row would
    // still count.
    if (c.password)
      setParam("Password", svr::ZelAuthUtil::encodePasswordHex(kPassword, true).str());
    else
      unsetParam("Password");
    core_->updateStatus();
    EXPECT_EQ(hasEvent("PasswordEmpty"), c.empty);
    EXPECT_EQ(hasEvent("BadAuth"), c.bad);
    EXPECT_EQ(hasEvent("PasswordMissing"), c.missing);
  }
}

// Viewers log in with system accounts: real PAM with service files of
// the test's own (pam_exec hands the password to a script that knows one
// password per account), over loopback into the core.
TEST_F(SecuritySuites, SystemAccountLogin) {
  for (const char* m : {"pam_exec.so", "pam_permit.so", "pam_deny.so", "pam_debug.so"})
    if (access((std::string("/lib/x86_64-linux-gnu/security/") + m).c_str(), R_OK) != 0)
      ZEL_SKIP_MISSING() << "the PAM modules of libpam-modules are not installed";
  const std::string self = os::userNameOf(getuid(), "").str();
  const std::string pam = dir_.path() + "/pam";
  plat::mkDirs(pam.c_str(), false);
  const std::string script = pam + "/check";
  std::ofstream(pam + "/accounts") << self << ":right one\ndaemon:daemon's\n";
  // The script matches a whole line of user, colon and password; IFS= and -r keep blanks and
  // backslashes as they are. Running off the end of the list exits 1.
  std::ofstream(script) << "#!/bin/sh\npw=$(cat | tr -d '\\000')\n"
                           "while IFS= read -r line; do\n"
                           "  [ \"$line\" = \"$PAM_USER:$pw\" ] && exit 0\n"
                           "done < '"
                        << pam << "/accounts'\nexit 1\n";
  chmod(script.c_str(), 0700);
  // success=1 skips one module, so a right password jumps over pam_deny to pam_permit. Otherwise
  // the result is ignored and the requisite pam_deny ends the stack with a refusal.
  const std::string auth = "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " +
                           script + "\nauth requisite pam_deny.so\nauth required pam_permit.so\n";
  std::ofstream(pam + "/zelvorsvr") << auth << "account required pam_permit.so\n";
  std::ofstream(pam + "/zelvorsvr.expired")
      << auth << "account required pam_debug.so acct=acct_expired\n";
  sysauth::setPamConfDir(pam.c_str());
  setParam("Authentication", "SystemAuth");
  // The server's own account may do everything, daemon nothing.
  setParam("Permissions", ":f");
  struct Case {
    const char* service;
    std::string user;
    const char* password;
    const char* closed;  // the close type; null: logged in
  };
  // AuthFailure is expected where the password check fails, AuthDenied where it passes and the
  // login is turned away afterwards: daemon has no permissions, and the expired service fails in
  // its account step. The empty user name must log in, which the script allows only if PAM_USER is
  // the server's own account.
  const std::vector<Case> cases = {
      {"zelvorsvr", self, "right one", nullptr},
      {"zelvorsvr", "", "right one", nullptr},
      {"zelvorsvr", self, "wrong one", "AuthFailure"},
      {"zelvorsvr", self, "", "AuthFailure"},
      {"zelvorsvr", "nosuchaccount-zel", "right one", "AuthFailure"},
      {"zelvorsvr", "daemon", "daemon's", "AuthDenied"},
      {"zelvorsvr.expired", self, "right one", "AuthDenied"},
  };
  serverKey();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " user '" + c.user + "' password '" + c.password + "'");
    setParam("PamApplicationName", c.service);
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    // closes_ grows from row to row. Three rows in succession expect AuthFailure, so without this
    // mark an entry left by the previous row could pass for the current one.
    const size_t closedBefore = closes_.size();
    try {
      RfbTestClient::ServerInit si =
          v->connect(offer, RfbTestClientV5::kUserPasswd, c.user, c.password);
      EXPECT_FALSE(c.closed) << "logged in";
      EXPECT_EQ(si.width, kW);
    } catch (ClientError& e) {
      ASSERT_TRUE(c.closed) << e.what();
      // The viewer can see the refusal before the core has recorded the close, so the loop runs
      // until a new entry appears.
      ASSERT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
      EXPECT_EQ(closes_.back(), c.closed);
    }
  }
  sysauth::setPamConfDir(nullptr);
}

}  // namespace
