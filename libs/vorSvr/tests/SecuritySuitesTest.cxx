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

#include "LoopbackListener.h"
#include "PskFlags.h"
#include "RfbTestClientV5.h"
#include "ScratchConfig.h"
#include "Skip.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestLoop.h"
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
#include "svr/SDesktop.h"
#include "svr/ZelAuthUtil.h"
#include "sysauth/PamConversation.h"
#include "vorSvr/VorSvrManager.h"

namespace {

using rfbtest::ClientError;
using rfbtest::RfbTestClient;
using rfbtest::RfbTestClientV5;

constexpr int kW = 16, kH = 16;
const char* const kPassword = "secret";
const std::string kViewerPsk = "the viewer's pre-shared key ....";
const std::string kServerPsk = "the server's pre-shared key ....";

struct BlankDesktop : svrtest::StillDesktop {
  BlankDesktop() : StillDesktop(kW, kH) {}
};

struct Host : score::ZelServerCore::Callback {
  void terminate() override {}
  int queryHost() override { return 0; }
};

// The parameters the tests set, dropped again at the end.
const char* const kParams[] = {"RsaPrivateKeyFile", "Encryption",         "Authentication",
                               "Password",          "BlacklistThreshold", "PamApplicationName",
                               "Permissions"};

void setParam(const char* name, const std::string& value) {
  ASSERT_TRUE(
      plat::Configuration::global()->setParam(name, value.c_str(), plat::kPriorityPreference))
      << name;
}

void unsetParam(const char* name) {
  if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name))
    p->unset(plat::kPriorityPreference, true);
}

// The server program's features with one core of a blank desktop; the
// test's own listening socket hands its connections, with Io flags, to
// the core.
class SecuritySuites : public ::testing::Test,
                       protected rfbtest::TestLoop,
                       private crypto::RsaPrivateKeyReady,
                       private svr::ConnNotifier::Callback {
 protected:
  SecuritySuites() : TestLoop(std::chrono::seconds(60)), dir_("vorsvrsuites") {
    vorsvrtest::useScratchConfig(dir_);
    setParam("RsaPrivateKeyFile", dir_.path() + "/private.key");
    setParam("Encryption",
             "RA4_128,RA4_256,RA4b_256,RA4ne_128,RA4-PSK_128,RA4-PSK_256,RA4b-PSK_256,SignOnly");
    setParam("Authentication", "ZelAuth");
    setParam("Password", svr::ZelAuthUtil::encodePasswordHex(kPassword, true).str());
    // Refused viewers are failures, which would soon lock out loopback.
    setParam("BlacklistThreshold", "0");
    manager_ = std::make_unique<vorSvr::VorSvrManager>(0, 0);
    // The test's socket stands in for the listeners.
    for (const char* name : {"TcpListen", "UdpListen"})
      manager_->findFeature(name)->setEnabled(false);
    core_ = std::make_unique<score::ZelServerCore>(&desktop_, &host_, 0, 0, false);
    for (const char* path : {"Dgn", "Dgn/Server", "Dlg"})
      core_->getInfoDb()->openNode(path, 0, &branches_, false);
    core_->startFeatures();
    core_->getServer()->addConnObserver(this);
  }
  ~SecuritySuites() override {
    for (int fd : clientFds_)
      close(fd);
    runUntil([&] { return core_->getServer()->connectionCount() == 0; });
    core_->getServer()->removeConnObserver(this);
    manager_->coreStarted(core_.get(), false);
    core_.reset();
    manager_.reset();
    for (const char* name : kParams)
      unsetParam(name);
  }

  // The server's key, which the viewers also use as their own.
  crypto::RsaPrivateKey& serverKey() {
    if (!haveKey_) {
      auto* getter =
          dynamic_cast<crypto::RsaPrivateKeyGetter*>(manager_->findFeature("RsaKeyFile"));
      EXPECT_TRUE(getter);
      if (getter) getter->getPrivateKey(this);
      EXPECT_TRUE(runUntil([&] { return haveKey_; }));
    }
    return key_;
  }

  // The pre-shared key flags of a connection whose viewer holds serverKey().
  std::vector<std::string> pskFlags() {
    return svrtest::pskFlags(serverKey(), kServerPsk, kViewerPsk);
  }

  // A viewer socket accepted into the core with these Io flags.
  std::unique_ptr<RfbTestClientV5> viewer(const std::vector<std::string>& flags) {
    int serverFd = -1;
    const int fd = listener_.connect(&serverFd);
    auto* io = new io::FdIo(serverFd);
    for (const std::string& f : flags)
      io->addFlag(f.c_str());
    const std::string endpoint = io->myEndpoint().get();
    core_->getIoAcceptor()->ioAccept(io::IoPtr(io));
    clientFds_.push_back(fd);
    auto v = std::make_unique<RfbTestClientV5>(fd, wait());
    v->realSuites = true;
    v->viewerKey = &serverKey();
    v->ownPsk = kViewerPsk;
    v->serverPsk = kServerPsk;
    v->serverEndpoint = endpoint;
    return v;
  }

  // The name of the suite the server chose for a viewer that offers only
  // this one, after the whole road to ServerInit; else "refused: " and the
  // type of the server's close reason.
  std::string negotiate(uint16_t suite) {
    const bool psk = suite & 0x400;
    std::unique_ptr<RfbTestClientV5> v =
        viewer(psk ? pskFlags() : std::vector<std::string>{"secureTransport"});
    RfbTestClientV5::Offer offer;
    offer.suites = {suite};
    if (psk) offer.params = v->pskHintParams({suite});
    const size_t closedBefore = closes_.size();
    try {
      RfbTestClient::ServerInit si = v->connect(offer, RfbTestClientV5::kUserPasswd, "", kPassword);
      EXPECT_EQ(si.width, kW);
      if (suite == 0x0101) {
        EXPECT_TRUE(v->signatureVerified);
      }
    } catch (ClientError&) {
      runUntil([&] { return closes_.size() > closedBefore; });
      return "refused: " + (closes_.size() > closedBefore ? closes_.back() : "<open>");
    }
    return rfb::cipherSuiteName(v->chosenSuite).str();
  }

  // The version line the server greets a new viewer with.
  std::string greeting() { return viewer({})->readServerVersion(); }

  void connRemoved(svr::SConn& conn, int) override {
    const char* type = conn.getCloseReason().type();
    closes_.push_back(type ? type : "");
  }

  score::SFeature* feature(const char* name) { return manager_->findFeature(name); }
  bool hasEvent(const char* name) { return core_->getEventDb()->getEvent(name) != nullptr; }

  zeltest::TempDir dir_;
  BlankDesktop desktop_;
  Host host_;
  std::unique_ptr<vorSvr::VorSvrManager> manager_;
  std::unique_ptr<score::ZelServerCore> core_;
  score::StatusDbOwner branches_;
  rfbtest::LoopbackListener listener_;
  std::vector<int> clientFds_;
  std::vector<std::string> closes_;  // close reason types

 private:
  // The store's key may go once this returns.
  void keyReady(crypto::RsaPrivateKey& key) override {
    key_ = key;
    haveKey_ = true;
  }
  crypto::RsaPrivateKey key_;
  bool haveKey_ = false;
};

const uint16_t kSuites[] = {0x0202, 0x0303, 0x0B03, 0x0204, 0x0602, 0x0703, 0x0F03, 0x0101};

TEST_F(SecuritySuites, EachSuiteWhileItsFeaturesAreEnabled) {
  struct Case {
    const char* what;
    std::vector<const char*> disabled;
    std::set<uint16_t> negotiated;
  };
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
      EXPECT_EQ(negotiate(suite),
                expected ? rfb::cipherSuiteName(suite).str() : "refused: NoMatchingCipherSuites");
    }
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
  // The interactive system-account method has no feature in this build.
  const std::vector<Case> cases = {
      {"ZelAuth", true, false, false, false},
      {"ZelAuth", false, false, false, true},
      {"None", true, true, false, false},
      {"ZelAuth,None", false, true, false, true},
      {"SystemAuth", true, false, false, false},
      {"InteractiveSystemAuth", true, false, true, false},
      {"ZelAuht", true, false, true, false},
      {"ZelAuth", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.authentication) + (c.password ? " with" : " without") + " password");
    setParam("Authentication", c.authentication);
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
  std::ofstream(script) << "#!/bin/sh\npw=$(cat | tr -d '\\000')\n"
                           "while IFS= read -r line; do\n"
                           "  [ \"$line\" = \"$PAM_USER:$pw\" ] && exit 0\n"
                           "done < '"
                        << pam << "/accounts'\nexit 1\n";
  chmod(script.c_str(), 0700);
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
    const size_t closedBefore = closes_.size();
    try {
      RfbTestClient::ServerInit si =
          v->connect(offer, RfbTestClientV5::kUserPasswd, c.user, c.password);
      EXPECT_FALSE(c.closed) << "logged in";
      EXPECT_EQ(si.width, kW);
    } catch (ClientError& e) {
      ASSERT_TRUE(c.closed) << e.what();
      ASSERT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
      EXPECT_EQ(closes_.back(), c.closed);
    }
  }
  sysauth::setPamConfDir(nullptr);
}

}  // namespace
