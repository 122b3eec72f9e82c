#pragma once

// A core of the server program's real feature set over a blank desktop,
// taking generation-5 viewers over TCP on loopback: the test's own
// listening socket hands each connection, with Io flags, to the core.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "PskFlags.h"
#include "RfbTestClientV5.h"
#include "RfbTestClientV6.h"
#include "ScratchConfig.h"
#include "StillDesktop.h"
#include "TempDir.h"
#include "TestLoop.h"
#include "TestMediaTransport.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "crypto/RsaPrivateKeyReady.h"
#include "io/FdIo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rfb/cipherSuites.h"
#include "score/StatusEventDb.h"
#include "score/ZelServerCore.h"
#include "svr/ConnNotifier.h"
#include "svr/SConn.h"
#include "svr/ZelAuthUtil.h"
#include "vorSvr/VorSvrManager.h"

namespace vorsvrtest {

using rfbtest::ClientError;
using rfbtest::RfbTestClient;
using rfbtest::RfbTestClientV5;

inline constexpr int kW = 16, kH = 16;
inline const char* const kPassword = "secret";
inline const std::string kViewerPsk = "the viewer's pre-shared key ....";
inline const std::string kServerPsk = "the server's pre-shared key ....";

struct BlankDesktop : svrtest::StillDesktop {
  BlankDesktop() : StillDesktop(kW, kH) {}
  // The keys pressed, in order.
  void keyEvent(uint32_t keysym, bool down) override {
    if (down) keys.push_back(keysym);
  }
  std::vector<uint32_t> keys;
};

struct Host : score::ZelServerCore::Callback {
  void terminate() override {}
  int queryHost() override { return 0; }
};

// The parameters the tests set, dropped again at the end.
inline const char* const kParams[] = {
    "RsaPrivateKeyFile",  "Encryption",         "Authentication", "Password",
    "BlacklistThreshold", "PamApplicationName", "Permissions"};

inline void setParam(const char* name, const std::string& value) {
  ASSERT_TRUE(
      plat::Configuration::global()->setParam(name, value.c_str(), plat::kPriorityPreference))
      << name;
}

inline void unsetParam(const char* name) {
  if (plat::ConfigParameter* p = plat::Configuration::global()->findParam(name))
    p->unset(plat::kPriorityPreference, true);
}

// The server program's features with one core of a blank desktop; the
// test's own listening socket hands its connections, with Io flags, to
// the core.
class CoreFixture : public ::testing::Test,
                    protected rfbtest::TestLoop,
                    private crypto::RsaPrivateKeyReady,
                    private svr::ConnNotifier::Callback {
 protected:
  CoreFixture() : TestLoop(std::chrono::seconds(60)), dir_("vorsvrsuites") {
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
  ~CoreFixture() override {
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
  // generation: 5, or 6 for an RfbTestClientV6.
  std::unique_ptr<RfbTestClientV5> viewer(const std::vector<std::string>& flags,
                                          int generation = 5) {
    int serverFd = -1;
    const int fd = listener_.connect(&serverFd);
    // Generation 6 is offered only where the transport carries media.
    if (generation == 6) media_.push_back(std::make_unique<rfbtest::TestMediaTransport>());
    io::FdIo* io = generation == 6 ? new rfbtest::MediaFdIo(serverFd, media_.back().get())
                                   : new io::FdIo(serverFd);
    for (const std::string& f : flags)
      io->addFlag(f.c_str());
    const std::string endpoint = io->myEndpoint().get();
    core_->getIoAcceptor()->ioAccept(io::IoPtr(io));
    clientFds_.push_back(fd);
    std::unique_ptr<RfbTestClientV5> v;
    if (generation == 6)
      v = std::make_unique<rfbtest::RfbTestClientV6>(fd, wait());
    else
      v = std::make_unique<RfbTestClientV5>(fd, wait());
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
    const char* text = conn.getCloseReason().peerText();
    closeTexts_.push_back(text ? text : "");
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
  // Under generation-6 viewers, one each.
  std::vector<std::unique_ptr<rfbtest::TestMediaTransport>> media_;
  std::vector<std::string> closes_;      // close reason types
  std::vector<std::string> closeTexts_;  // and the texts the viewers were sent

 private:
  // The store's key may go once this returns.
  void keyReady(crypto::RsaPrivateKey& key) override {
    key_ = key;
    haveKey_ = true;
  }
  crypto::RsaPrivateKey key_;
  bool haveKey_ = false;
};

}  // namespace vorsvrtest
