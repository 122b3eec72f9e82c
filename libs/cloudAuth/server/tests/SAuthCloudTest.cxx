// Method 6 through the authentication engine over memory streams: the
// offer's nonce, the token message and the result, and the session's
// permissions from the configured groups.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CloudTokens.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "cloudAuth/server/SAuthCloud.h"
#include "cloudAuth/server/SAuthCloudFactory.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "kxauth/SAuthProtoCallback.h"
#include "kxauth/SAuthProtoImpl.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "rdr/MemIoStream.h"
#include "rdr/MemOutStream.h"
#include "rfb/ConnClose.h"

namespace {

const int64_t kNowUnix = 1767000000;
int64_t fakeWall() { return plat::timeFromUnix(kNowUnix); }

class MemCallback : public kxauth::SAuthProtoCallback {
 public:
  rdr::InStream* inStream() override { return &in; }
  rdr::OutStream* startMsg(int type) override {
    out = std::make_unique<rdr::MemOutStream>();
    types.push_back(type);
    return out.get();
  }
  void endMsg(bool) override { bodies.emplace_back(out->data(), size_t(out->length())); }
  std::span<const uint8_t> channelData() override { return {}; }
  const io::IoFlags& connProperties() override { return properties; }
  io::Io* io() override { return nullptr; }
  void suspendMsgs(bool) override {}
  void authenticated(kxauth::SSession* s) override { session.reset(s); }
  void close(const rfb::ConnClose& reason) override { closed = reason.message(); }
  bool closeOnException(const plat::Exception&) override { return false; }
  void feed(const std::string& body) {
    rdr::OutStream& w = in;
    w.writeBytes(body.data(), int(body.size()));
    w.flush();
  }

  std::unique_ptr<rdr::MemOutStream> out;
  std::vector<int> types;
  std::vector<std::string> bodies;
  rdr::MemIoStream in{nullptr, -1};
  io::IoFlags properties;
  std::unique_ptr<kxauth::SSession> session;
  std::string closed;
};

// One connection's engine, offered method 6 alone.
struct Conn {
  explicit Conn(kxauth::SAuthFactoryMgr* mgr) : proto(std::make_unique<kxauth::SAuthProtoImpl>(&cb, mgr)) {
    proto->start();
  }
  // The nonce of the last offer (message 6: u8 1, u16 count, u16 method,
  // u16 length, data).
  std::string nonce() const {
    const std::string& b = cb.bodies.back();
    EXPECT_EQ(b.size(), 3u + 4u + 44u);
    EXPECT_EQ(uint8_t(b[7]), 43);
    return b.substr(8, 43);
  }
  void choose() {
    cb.feed(std::string{0, 6});
    proto->processMsg(7);
  }
  void sendToken(const std::string& token) {
    std::string body(1, '\1');
    const uint32_t n = uint32_t(token.size());
    body += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    cb.feed(body + token);
    exchange();
  }
  // A failed method with no flow left closes the connection.
  void exchange() {
    try {
      proto->processMsg(24);
    } catch (rfb::ConnClose& e) {
      cb.closed = e.message();
    }
  }
  int result() const {
    for (size_t i = cb.types.size(); i-- > 0;)
      if (cb.types[i] == 24) return uint8_t(cb.bodies[i][0]);
    return -1;
  }

  MemCallback cb;
  std::unique_ptr<kxauth::SAuthProtoImpl> proto;
};

class SAuthCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tokens.makeKey()) ZEL_SKIP_MISSING() << "openssl could not make an RSA key";
    plat::TimerClock::setWall(&fakeWall);
    kxauth::Flow f;
    f.emplace_back(6, "CloudSso");
    mgr.flows.push_back(f);
  }
  void TearDown() override { plat::TimerClock::setWall(nullptr); }

  std::string claims(const std::string& nonce, const std::string& groups = "[\"G-ADMINS\"]") {
    return "{\"iat\":" + std::to_string(kNowUnix) + ",\"exp\":" + std::to_string(kNowUnix + 60) +
           ",\"sub\":\"s1\",\"aud\":\"server-7\",\"jti\":\"" + nonce +
           "\",\"idpId\":\"i\",\"idpUserId\":\"u\",\"idpUserDisplayId\":\"alice\","
           "\"idpGroupIds\":" + groups + "}";
  }

  cloudtest::CloudTokens tokens;
  kxauth::SAuthFactoryMgr mgr;
  cloudAuth::SAuthCloudFactory factory{&mgr, [] { return plat::String("server-7"); }};
};

TEST_F(SAuthCloudTest, OfferCarriesAFreshUrlSafeNonce) {
  Conn a(&mgr), b(&mgr);
  const std::string n1 = a.nonce(), n2 = b.nonce();
  EXPECT_NE(n1, n2);
  for (char c : n1 + n2)
    EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
}

TEST_F(SAuthCloudTest, KeyArrivingLaterCountsWithoutReconnecting) {
  zeltest::ScopedParam groups("CloudAuthGroupPermissions", "g-admins:Admins:s");
  Conn early(&mgr);
  early.choose();
  early.sendToken(tokens.token(claims(early.nonce())));
  EXPECT_EQ(early.result(), cloudAuth::SAuthCloud::kRefused);

  factory.setSigningKey("");  // logged, nothing changes
  EXPECT_EQ(factory.validator(), nullptr);
  factory.setSigningKey(tokens.publicPem.c_str());
  ASSERT_NE(factory.validator(), nullptr);
  Conn later(&mgr);
  later.choose();
  later.sendToken(tokens.token(claims(later.nonce())));
  EXPECT_EQ(later.result(), cloudAuth::SAuthCloud::kAccepted);
  ASSERT_TRUE(later.cb.session);
  auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(later.cb.session.get());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name.get(), "alice");
  EXPECT_TRUE(s->permissions.granted('s'));
}

struct ResultCase {
  const char* what;
  const char* setting;
  const char* groups;  // the token's
  bool otherNonce;
  int result;
};

const ResultCase kResults[] = {
    {"capital group in the token matches", "g-admins:Admins:s", "[\"G-ADMINS\"]", false, 0},
    {"no setting", "", "[\"g-admins\"]", false, 1},
    {"no group matches", "g-ops:Ops:s", "[\"g-admins\"]", false, 1},
    {"denial wins over grant", "g-a:A:s,g-b:B:!s", "[\"g-a\",\"g-b\"]", false, 1},
    {"another connection's nonce", "g-admins:Admins:s", "[\"g-admins\"]", true, 2},
};

TEST_F(SAuthCloudTest, ResultsAsTheCaseSays) {
  factory.setSigningKey(tokens.publicPem.c_str());
  for (const ResultCase& c : kResults) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam groups("CloudAuthGroupPermissions", c.setting);
    Conn other(&mgr), conn(&mgr);
    conn.choose();
    conn.sendToken(tokens.token(claims(c.otherNonce ? other.nonce() : conn.nonce(), c.groups)));
    EXPECT_EQ(conn.result(), c.result);
    EXPECT_EQ(bool(conn.cb.session), c.result == 0);
    // Method 6 was the only flow: a failure closes the connection.
    EXPECT_EQ(conn.cb.closed.empty(), c.result == 0) << conn.cb.closed;
  }
}

TEST_F(SAuthCloudTest, AbandonedAttemptReadsNoToken) {
  Conn conn(&mgr);
  conn.choose();
  conn.cb.feed(std::string(1, '\0'));
  conn.exchange();
  EXPECT_EQ(conn.result(), cloudAuth::SAuthCloud::kAbandoned);
}

TEST_F(SAuthCloudTest, TokenLengthOverTheLimitFailsTheConnection) {
  factory.setSigningKey(tokens.publicPem.c_str());
  Conn conn(&mgr);
  conn.choose();
  std::string body = std::string(1, '\1') + std::string{0, 0, 0x20, 0x01} + std::string(8193, 'A');
  conn.cb.feed(body);
  EXPECT_THROW(conn.proto->processMsg(24), plat::Exception);
  EXPECT_EQ(conn.result(), -1);  // no result byte
}

}  // namespace
