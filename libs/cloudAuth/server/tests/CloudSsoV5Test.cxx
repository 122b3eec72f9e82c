// Method 6 through the generation-5 test viewer over a socket pair: the
// real negotiation engine of a server connection, tokens signed with
// openssl, the result byte as the viewer reads it, alone and chained.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CloudTokens.h"
#include "RfbTestClientV5.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TestAuth.h"
#include "TestCipher.h"
#include "TestCipherFactoryMgr.h"
#include "TestServerConnV5.h"
#include "cloudAuth/server/SAuthCloudFactory.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "rfb/SConnection.h"
#include "rfbenc/encoderRegistry.h"

namespace {

using rfbtest::Bytes;
using rfbtest::RfbTestClientV5;

constexpr int kCloud = 6;
const int64_t kNowUnix = 1767000000;
int64_t fakeWall() { return plat::timeFromUnix(kNowUnix); }

struct Session {
  explicit Session(const std::vector<std::vector<std::pair<uint32_t, const char*>>>& flows)
      : deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    rfb::registerEncoders();
    rfb::SConnection::registerProtoFactories(false);
    auth.setFlows(flows);
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    clientFd = fds[1];
    conn = std::make_unique<rfbtest::TestServerConnV5>(&ciphers, &auth);
    conn->attach(new io::FdIo(fds[0]));
    client = std::make_unique<RfbTestClientV5>(clientFd, [this] {
      loop.processEvents(1);
      return std::chrono::steady_clock::now() < deadline;
    });
  }
  ~Session() {
    if (conn) conn->releaseIo();
    for (int i = 0; i < 3; i++)
      loop.processEvents(0);
    conn.reset();
    close(clientFd);
  }

  // Up to the choice of method 6; returns its nonce.
  std::string choose() {
    client->versionHandshake();
    client->sendOffer(RfbTestClientV5::Offer());
    client->readChoice();
    client->sendExchange(rfbtest::TestCipher::kExchangeText);
    client->confirmKeys();
    std::vector<RfbTestClientV5::Method> offer = client->readMethodOffer();
    EXPECT_FALSE(offer.empty());
    if (offer.empty()) return "";
    EXPECT_EQ(offer[0].number, kCloud);
    EXPECT_EQ(offer[0].data.size(), 44u);
    client->chooseMethod(kCloud);
    return offer[0].data.substr(1);
  }
  void sendToken(const std::string& token) {
    client->sendMsg(Bytes().u16(24).u8(1).u32(unsigned(token.size())).raw(token).s);
  }
  int readResult() {
    const std::string msg = client->readMsgAnsweringKeys();
    rfbtest::MsgFields f(msg);
    f.expectType(24);
    const std::string body = f.rest();
    return body.size() == 1 ? uint8_t(body[0]) : -1;
  }

  io::FdSelectManager loop{true};
  rfbtest::TestCipherFactoryMgr ciphers{rfb::SecNums{{RfbTestClientV5::kTestSuite}}};
  rfbtest::TestAuth auth{"TestAuth"};
  cloudAuth::SAuthCloudFactory factory{&auth.mgr, [] { return plat::String("server-7"); }};
  std::chrono::steady_clock::time_point deadline;
  int clientFd = -1;
  std::unique_ptr<rfbtest::TestServerConnV5> conn;
  std::unique_ptr<RfbTestClientV5> client;
};

class CloudSsoV5 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
    plat::TimerClock::setWall(&fakeWall);
  }
  void TearDown() override { plat::TimerClock::setWall(nullptr); }
  std::string claims(const std::string& nonce) {
    return "{\"iat\":" + std::to_string(kNowUnix) + ",\"exp\":" + std::to_string(kNowUnix + 60) +
           ",\"sub\":\"s1\",\"aud\":\"server-7\",\"jti\":\"" + nonce +
           "\",\"idpId\":\"i\",\"idpUserId\":\"u\",\"idpUserDisplayId\":\"alice\","
           "\"idpGroupIds\":[\"G-Ops\"]}";
  }
  cloudtest::CloudTokens tokens;
  zeltest::ScopedParam groups{"CloudAuthGroupPermissions", "g-ops:Ops:s"};
};

TEST_F(CloudSsoV5, AcceptedAloneWithTheGroupsPermissions) {
  Session s({{{kCloud, "CloudSso"}}});
  s.factory.setSigningKey(tokens.publicPem.c_str());
  const std::string nonce = s.choose();
  s.sendToken(tokens.token(claims(nonce)));
  EXPECT_EQ(s.readResult(), 0);
  s.client->readAuthDone();
  auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(s.conn->getSession());
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->name.str(), "alice");
  EXPECT_TRUE(session->permissions.granted('s'));
}

TEST_F(CloudSsoV5, ChainedWithAPasswordStep) {
  Session s({{{kCloud, "CloudSso"}, {1, "TestAuth"}}});
  s.factory.setSigningKey(tokens.publicPem.c_str());
  const std::string nonce = s.choose();
  s.sendToken(tokens.token(claims(nonce)));
  EXPECT_EQ(s.readResult(), 0);
  std::vector<RfbTestClientV5::Method> next = s.client->readMethodOffer();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].number, 1);
  s.client->chooseMethod(1);
  s.client->sendUserPasswd("viewer", RfbTestClientV5::kTestPassword);
  s.client->readAuthDone();
  ASSERT_TRUE(s.conn->getSession());
}

TEST_F(CloudSsoV5, RefusedTokenLeavesTheOtherFlow) {
  struct Case {
    const char* what;
    bool key;
    bool wrongNonce;
    int result;
  };
  const Case cases[] = {
      {"no key yet", false, false, 2},
      {"an earlier offer's nonce", true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s({{{kCloud, "CloudSso"}}, {{1, "TestAuth"}}});
    if (c.key) s.factory.setSigningKey(tokens.publicPem.c_str());
    const std::string nonce = s.choose();
    s.sendToken(tokens.token(claims(c.wrongNonce ? "an-earlier-nonce" : nonce)));
    EXPECT_EQ(s.readResult(), c.result);
    std::vector<RfbTestClientV5::Method> left = s.client->readMethodOffer();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].number, 1);
  }
}

TEST_F(CloudSsoV5, StatusZeroAbandonsWithResultThree) {
  Session s({{{kCloud, "CloudSso"}}, {{1, "TestAuth"}}});
  s.choose();
  s.client->sendMsg(Bytes().u16(24).u8(0).s);
  EXPECT_EQ(s.readResult(), 3);
}

}  // namespace
