// Cloud sign-on in the server program's feature set: a generation-5 viewer
// signs on to a real core with a token made with openssl, alone and
// chained with the password step; before the key arrives it is refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BootstrapTestSupport.h"
#include "CloudTokens.h"
#include "CoreFixture.h"
#include "HostedServiceTestSupport.h"
#include "HttpsStandIn.h"
#include "RfbTestClientV5.h"
#include "RfbTestClientV6.h"
#include "SealedMedia.h"
#include "Skip.h"
#include "StandInPackage.h"
#include "cloudAuth/server/SFeatureCloudAuth.h"
#include "hosted/HostedConfig.h"
#include "hosted/builtInCloudConfig.h"
#include "hostedremoteaccess/CloudConfig.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/SFeatureCloudJoin.h"
#include "os/PersistentStoreFile.h"
#include "plat/BuiltInResource.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace {

using namespace vorsvrtest;

// The cloud join's services need a configuration package; the program's
// built-in one serves.
const bool kBuiltInPackage = (hosted::registerBuiltInCloudConfig(), true);

class CloudSso : public CoreFixture {
 protected:
  CloudSso() {
    (void)kBuiltInPackage;
    serverKey();
  }
  ~CloudSso() override { unsetParam("CloudAuthGroupPermissions"); }

  cloudAuth::SFeatureCloudAuth* cloud() {
    return dynamic_cast<cloudAuth::SFeatureCloudAuth*>(feature("CloudAuth"));
  }
  // Up to the choice of method 6; its nonce.
  std::string choose(RfbTestClientV5& v) {
    RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    std::vector<RfbTestClientV5::Method> methods = v.authenticateUpToOffer(offer);
    EXPECT_EQ(methods.size(), 1u);
    if (methods.empty() || methods[0].data.size() != 44) return "";
    EXPECT_EQ(methods[0].number, 6);
    v.chooseMethod(6);
    return methods[0].data.substr(1);
  }
  // Issued five minutes before it expires, expiresIn seconds from now.
  std::string token(const std::string& nonce, int64_t expiresIn = 300) {
    const int64_t now = (plat::TimerClock::wall() - plat::kTimeUnixEpoch) / plat::kTimeSecond;
    return tokens.token("{\"iat\":" + std::to_string(now + expiresIn - 300) +
                        ",\"exp\":" + std::to_string(now + expiresIn) +
                        ",\"sub\":\"s1\",\"aud\":\"server-7\",\"jti\":\"" + nonce +
                        "\",\"idpId\":\"i\",\"idpUserId\":\"u\",\"idpUserDisplayId\":\"alice\","
                        "\"idpGroupIds\":[\"G-Ops\"]}");
  }
  int exchange(RfbTestClientV5& v, const std::string& t) {
    v.sendMsg(rfbtest::Bytes().u16(24).u8(1).u32(uint32_t(t.size())).raw(t).s);
    const std::string msg = v.readMsgAnsweringKeys();
    rfbtest::MsgFields f(msg);
    f.expectType(24);
    const std::string body = f.rest();
    return body.size() == 1 ? uint8_t(body[0]) : -1;
  }

  // The permission letters of the last connection to authenticate.
  void connPhase(svr::SConn& conn, int phase) override {
    if (phase != 2) return;
    granted.clear();
    for (char letter : std::string("skpf"))
      if (conn.grants(letter)) granted += letter;
  }

  cloudtest::CloudTokens tokens;
  std::string granted;
};

TEST_F(CloudSso, SignsOnAloneAndChained) {
  if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
  ASSERT_TRUE(cloud());
  ASSERT_TRUE(cloud()->factory());
  cloud()->setAudienceSource([] { return plat::String("server-7"); });
  cloud()->factory()->setSigningKey(tokens.publicPem.c_str());
  setParam("CloudAuthGroupPermissions", "g-ops:Ops:skp");
  struct Case {
    const char* authentication;
    bool password;
  };
  for (const Case& c : {Case{"CloudSso", false}, Case{"CloudSso+ZelAuth", true}}) {
    SCOPED_TRACE(c.authentication);
    setParam("Authentication", c.authentication);
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    const std::string nonce = choose(*v);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(exchange(*v, token(nonce)), 0);
    if (c.password) {
      std::vector<RfbTestClientV5::Method> next = v->readMethodOffer();
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(next[0].number, RfbTestClientV5::kUserPasswd);
      v->chooseMethod(RfbTestClientV5::kUserPasswd);
      v->sendUserPasswd("", kPassword);
    }
    v->readAuthDone();
    RfbTestClient::ServerInit si = v->clientInit(true);
    EXPECT_EQ(si.width, kW);
  }
}

TEST_F(CloudSso, RefusedBeforeTheKeyArrives) {
  if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
  ASSERT_TRUE(cloud() && cloud()->factory());
  cloud()->setAudienceSource([] { return plat::String("server-7"); });
  setParam("CloudAuthGroupPermissions", "g-ops:Ops:skp");
  setParam("Authentication", "CloudSso");
  std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
  const size_t closedBefore = closes_.size();
  const std::string nonce = choose(*v);
  ASSERT_FALSE(nonce.empty());
  EXPECT_EQ(exchange(*v, token(nonce)), 2);
  ASSERT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
}

// A generation-6 viewer signs on the same way, alone and chained, and gets
// the group's permissions; an expired token is refused.
TEST_F(CloudSso, GenerationSix) {
  if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
  ASSERT_TRUE(cloud() && cloud()->factory());
  cloud()->setAudienceSource([] { return plat::String("server-7"); });
  cloud()->factory()->setSigningKey(tokens.publicPem.c_str());
  setParam("CloudAuthGroupPermissions", "g-ops:Ops:skp");
  struct Case {
    const char* name;
    const char* authentication;
    bool password;
    int64_t expiresIn;
    int result;
  };
  const Case cases[] = {
      {"alone", "CloudSso", false, 300, 0},
      {"chained", "CloudSso+ZelAuth", true, 300, 0},
      {"expired", "CloudSso", false, -600, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setParam("Authentication", c.authentication);
    granted.clear();
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"}, 6);
    const size_t closedBefore = closes_.size();
    const std::string nonce = choose(*v);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(exchange(*v, token(nonce, c.expiresIn)), c.result);
    if (c.result != 0) {
      ASSERT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
      EXPECT_EQ(granted, "");
      continue;
    }
    if (c.password) {
      std::vector<RfbTestClientV5::Method> next = v->readMethodOffer();
      ASSERT_EQ(next.size(), 1u);
      EXPECT_EQ(next[0].number, RfbTestClientV5::kUserPasswd);
      v->chooseMethod(RfbTestClientV5::kUserPasswd);
      v->sendUserPasswd("", kPassword);
    }
    v->readAuthDone();
    auto& v6 = static_cast<rfbtest::RfbTestClientV6&>(*v);
    const rfbtest::RfbTestClientV6::ServerInitV6 si =
        v6.clientInitV6(true, rfbtest::mediaOffer(false));
    EXPECT_NE(si.sdp.find("m=video"), std::string::npos) << si.sdp;
    EXPECT_EQ(granted, "skp");
  }
}

// The signing key from the bootstrap configuration: no key published yet
// refuses, and a key published later is fetched on the next offer and
// serves that very connection; a viewer that gives up hears so.
TEST_F(CloudSso, KeyFromTheBootstrapConfiguration) {
  if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
  const std::string root = ssltest::HttpsStandIn::rootPem();
  if (root.empty()) ZEL_SKIP_MISSING() << "openssl could not make the test root";
  const std::vector<unsigned char> package = zeltest::standInPackage(root, "");
  plat::SharedPtr<hosted::HostedConfig> config(new hosted::HostedConfig(
      nullptr, package.data(), int(package.size()), nullptr, nullptr, nullptr, nullptr, false));
  zeltest::StandInBootstrap bootstrap;
  ASSERT_TRUE(cloud() && cloud()->factory());
  cloud()->setAudienceSource([] { return plat::String("server-7"); });
  cloud()->setHostedAccess([&] {
    return cloudAuth::SAuthCloudFactory::HostedAccess{config, &bootstrap};
  });
  setParam("CloudAuthGroupPermissions", "g-ops:Ops:skp");
  setParam("Authentication", "CloudSso");

  struct Case {
    const char* name;
    bool publish;  // the bootstrap configuration carries the key
    bool abandon;  // the viewer sends status 0 instead of a token
    int result;
  };
  const Case cases[] = {
      {"no key yet", false, false, 2},
      {"key published after the last offer", true, false, 0},
      {"status 0", true, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.publish) bootstrap.parameters["connect/sso-metadata-public-key"] = tokens.publicPem;
    const int attemptsBefore = bootstrap.attempts;
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    const size_t closedBefore = closes_.size();
    const std::string nonce = choose(*v);
    ASSERT_FALSE(nonce.empty());
    // The offer started a fetch unless a key was there already.
    if (!cloud()->factory()->validator()) {
      ASSERT_TRUE(runUntil(
          [&] { return !cloud()->factory()->fetchingKey() || cloud()->factory()->validator(); }));
      if (c.publish) {
        ASSERT_TRUE(runUntil([&] { return cloud()->factory()->validator() != nullptr; }));
      }
      EXPECT_GT(bootstrap.attempts, attemptsBefore);
    }
    if (c.abandon) {
      v->sendMsg(rfbtest::Bytes().u16(24).u8(0).s);
      const std::string msg = v->readMsgAnsweringKeys();
      rfbtest::MsgFields f(msg);
      f.expectType(24);
      const std::string body = f.rest();
      EXPECT_EQ(body.size() == 1 ? uint8_t(body[0]) : -1, c.result);
    } else {
      EXPECT_EQ(exchange(*v, token(nonce)), c.result);
    }
    if (c.result == 0) {
      v->readAuthDone();
      RfbTestClient::ServerInit si = v->clientInit(true);
      EXPECT_EQ(si.width, kW);
    } else {
      ASSERT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
    }
  }
}

// The audience is the cloud identifier of the credentials the cloud join
// holds, which a running server takes up when told to reload: a token for
// it passes while joined, none after. Nothing is read from disk when a
// viewer chooses the method.
TEST_F(CloudSso, AudienceFromTheCloudJoinCredentials) {
  if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
  ASSERT_TRUE(cloud() && cloud()->factory());
  auto* join = dynamic_cast<hostedremoteaccess::SFeatureCloudJoin*>(feature("CloudJoin"));
  ASSERT_TRUE(join);
  ASSERT_EQ(join->initError(), nullptr) << join->initError();
  cloud()->factory()->setSigningKey(tokens.publicPem.c_str());
  setParam("CloudAuthGroupPermissions", "g-ops:Ops:skp");
  setParam("Authentication", "CloudSso");
  // Joined, but not listening: the test reaches no cloud.
  setParam("AllowCloudRfb", "0");
  // The record where the cloud join of this process keeps it.
  hostedremoteaccess::PersistedBed bed(&hostedremoteaccess::getCredentialsStore(nullptr), false,
                                       nullptr);
  hostedremoteaccess::SCredentialsData record;
  record.serverId = plat::String("server-7");
  record.serverName = plat::String("name");
  record.serverSecret = plat::String("secret");
  record.team.id = plat::String("team-1");
  record.team.name = plat::String("team");
  record.principal = plat::String("principal");
  record.principalPassword = plat::String("principal-pw");
  record.renewFrom = 0;
  bed.write(*record.toBed());
  const struct {
    const char* name;
    bool remove, reload;
    int result;
  } steps[] = {
      {"written, not yet taken up", false, false, 2},
      {"taken up", false, true, 0},
      {"removed, not yet taken up", true, false, 0},
      {"removal taken up", false, true, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.remove) bed.remove();
    if (step.reload) join->reload();
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    const std::string nonce = choose(*v);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(exchange(*v, token(nonce)), step.result);
  }
  unsetParam("AllowCloudRfb");
}

// The cloud configuration of the process pointed at an HTTPS bootstrap
// stand-in whose signed document carries the test's parameters; made before
// the core, whose cloud join loads the configuration as it starts.
class BootstrapService {
 protected:
  BootstrapService() {
    namespace ht = hosted::testing;
    if (!ht::LoopbackSigner::instance().ok()) {
      why = "openssl: " + ht::LoopbackSigner::instance().why();
      return;
    }
    ssltest::HttpsStandIn::Options o;
    o.address = "127.0.0.1";
    o.names = {o.address};
    service = ssltest::HttpsStandIn::start(o, why);
    if (!service) return;
    builtIn.bootstrapUris = {"https://127.0.0.1:" + std::to_string(service->port()) + "/bootstrap"};
    builtIn.configCount = 1;
    builtIn.discoveryUri = "";
    publish({});
    package = ht::cloudPackage(
        {ssltest::HttpsStandIn::rootPem(), ht::LoopbackSigner::instance().rootPem()},
        ht::unsignedDocument(builtIn));
    plat::addBuiltInResource(hostedremoteaccess::kCloudConfigFile, int32_t(package.size()),
                             package.data());
  }
  ~BootstrapService() { hosted::registerBuiltInCloudConfig(); }

  // The stand-in is reached directly on a machine with a proxy configured;
  // the core keeps its files below the real system root.
  hosted::testing::ProxyEnv proxyEnv{false};

  // The document the stand-in serves from now on.
  void publish(const std::vector<std::pair<std::string, std::string>>& parameters) {
    hosted::testing::Content c = builtIn;
    c.parameters = parameters;
    // Never fresh: each offer's fetch asks the service again.
    c.maxAgeSecs = 0;
    const hosted::testing::Bytes doc = hosted::testing::loopbackSignedDocument(c);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : doc) {
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    service->setRoutes(
        "{\"GET /bootstrap/0\": {\"status\": 200, \"type\": "
        "\"application/vnd.kovalt.bed\", \"bodyHex\": \"" +
        hex + "\"}}");
  }

  std::unique_ptr<ssltest::HttpsStandIn> service;
  hosted::testing::Content builtIn;
  hosted::testing::Bytes package;
  std::string why;
};

class CloudSsoBootstrap : protected BootstrapService, public CloudSso {};

// The signing key through the real bootstrap fetch of the cloud join's
// configuration: refused while the signed document lacks it, and once the
// service publishes it the next viewer's offer fetches it and that viewer
// signs on with the group's permissions.
TEST_F(CloudSsoBootstrap, KeyThroughTheBootstrapService) {
  if (!service) ZEL_SKIP_MISSING() << "HTTPS bootstrap stand-in: " << why;
  if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
  auto* join = dynamic_cast<hostedremoteaccess::SFeatureCloudJoin*>(feature("CloudJoin"));
  ASSERT_TRUE(join && cloud() && cloud()->factory());
  ASSERT_EQ(join->initError(), nullptr) << join->initError();
  setParam("CloudAuthGroupPermissions", "g-ops:Ops:skp");
  setParam("Authentication", "CloudSso");
  setParam("AllowCloudRfb", "0");
  hostedremoteaccess::PersistedBed bed(&hostedremoteaccess::getCredentialsStore(nullptr), false,
                                       nullptr);
  hostedremoteaccess::SCredentialsData record;
  record.serverId = plat::String("server-7");
  record.serverName = plat::String("name");
  record.serverSecret = plat::String("secret");
  record.team.id = plat::String("team-1");
  record.team.name = plat::String("team");
  record.principal = plat::String("principal");
  record.principalPassword = plat::String("principal-pw");
  record.renewFrom = 0;
  bed.write(*record.toBed());
  join->reload();

  struct Case {
    const char* name;
    bool publish;
    int result;
  };
  const Case cases[] = {
      {"no key yet", false, 2},
      {"key published", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.publish) publish({{"connect/sso-metadata-public-key", tokens.publicPem}});
    const size_t requestsBefore = service->requests().size();
    granted.clear();
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    const size_t closedBefore = closes_.size();
    const std::string nonce = choose(*v);
    ASSERT_FALSE(nonce.empty());
    ASSERT_TRUE(runUntil(
        [&] { return !cloud()->factory()->fetchingKey() || cloud()->factory()->validator(); }));
    if (c.publish) {
      ASSERT_TRUE(runUntil([&] { return cloud()->factory()->validator() != nullptr; }));
    }
    EXPECT_GT(service->requests().size(), requestsBefore);
    EXPECT_EQ(exchange(*v, token(nonce)), c.result);
    if (c.result == 0) {
      v->readAuthDone();
      RfbTestClient::ServerInit si = v->clientInit(true);
      EXPECT_EQ(si.width, kW);
      EXPECT_EQ(granted, "skp");
    } else {
      ASSERT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }));
    }
  }
  bed.remove();
  join->reload();
  unsetParam("AllowCloudRfb");
}

}  // namespace
