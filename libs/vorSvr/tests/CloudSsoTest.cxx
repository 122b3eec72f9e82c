// Cloud sign-on in the server program's feature set: a generation-5 viewer
// signs on to a real core with a token made with openssl, alone and
// chained with the password step; before the key arrives it is refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CloudTokens.h"
#include "CoreFixture.h"
#include "RfbTestClientV5.h"
#include "Skip.h"
#include "cloudAuth/server/SFeatureCloudAuth.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"

namespace {

using namespace vorsvrtest;

class CloudSso : public CoreFixture {
 protected:
  CloudSso() { serverKey(); }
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
  std::string token(const std::string& nonce) {
    const int64_t now = (plat::TimerClock::wall() - plat::kTimeUnixEpoch) / plat::kTimeSecond;
    return tokens.token("{\"iat\":" + std::to_string(now) + ",\"exp\":" +
                        std::to_string(now + 300) +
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

  cloudtest::CloudTokens tokens;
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

}  // namespace
