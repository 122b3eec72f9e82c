// "gss" served by the coprocess's handler on a thread, asked by the
// server's client over a real socket pair, with tickets of a real KDC.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CoprocessHarness.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "StepsOnLoop.h"
#include "TestKdc.h"
#include "TrustedDir.h"
#include "os/AppInfo.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "sso/GaiIpc.h"
#include "sso/GssApi.h"
#include "sso/RootCoprocessGss.h"

namespace {

const char kUser[] = "nobody";
const char kPassword[] = "nobody-password";

coptest::Handlers gss(io::MsgIpc* channel) {
  return coptest::keep<sso::RootCoprocessGss>(channel);
}

class CoprocessGss : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!os::hasAppName()) os::setAppName("zel_sso_tests");
    kdc = ssotest::TestKdc::startWith([](ssotest::TestKdc& k) { k.addPrincipal(kUser, kPassword); },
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
    ASSERT_TRUE(ssotest::TestKdc::linkSsoLib(config.path()));
    sso::setSsoConfigDirForTests(config.path().c_str());
    if (ccache.empty()) ccache = kdc->kinit(kUser, kPassword, true);
  }
  void TearDown() override { sso::setSsoConfigDirForTests(nullptr); }

  // A whole exchange through the client on the loop of cop; the viewer
  // checks the reply.
  void exchange(coptest::Coprocess& cop, sso::GaiIpc& gai) {
    cop.channel.setPaused(false);
    uint32_t id = ssotest::newContext(cop.loop, gai);
    ssotest::Initiator viewer(ccache, kdc->servicePrincipal(), false);
    std::vector<uint8_t> token = viewer.step({});
    sso::GssAcceptResult result;
    ssotest::accept(cop.loop, gai, id, token.size(), token.data(), result);
    ASSERT_TRUE(result.complete);
    EXPECT_EQ(result.principal.str(), std::string(kUser) + "@" + kdc->realm());
    EXPECT_EQ(result.user.str(), std::string(kUser));
    viewer.step(result.reply);
    EXPECT_TRUE(viewer.complete());
    gai.deleteContext(id);
  }

  static ssotest::TestKdc* kdc;
  static std::string why;
  static std::string ccache;
  zeltest::TrustedDir config{"zel-ssolib"};
  zeltest::ScopedParam lookup{"GssLookupLocalName", "1"};
};

ssotest::TestKdc* CoprocessGss::kdc = nullptr;
std::string CoprocessGss::why;
std::string CoprocessGss::ccache;

// The raw reply to a request the client never writes.
class RawReply : public io::MsgIpc::Reader {
 public:
  explicit RawReply(io::MsgIpc* channel) {
    setIpc(channel);
    channel->addReader("gssResult", this);
  }
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    op = in.readU8();
    if (op == 0) {
      message = in.readStdString8();
      type = in.readStdString8();
    }
    return true;
  }
  int op = -1;
  std::string message, type;
};

// Requests the coprocess cannot serve end only themselves: each is
// answered with op 0 and the failure's texts, and the next exchange runs.
TEST_F(CoprocessGss, BadRequestsAreAnsweredAndTheChannelServesOn) {
  struct Case {
    const char* what;
    std::string body;
    const char* message;
    const char* type;
  };
  const Case kCases[] = {
      {"op 5", "\x05", "Bad msg 5", ""},
      {"op 0", std::string(1, '\0'), "Bad msg 0", ""},
      {"op 255", "\xff", "Bad msg 255", ""},
      {"no op", "", "End of message", "EndOfMsg"},
      {"delete without an id", "\x02\x00", "End of message", "EndOfMsg"},
      {"a token shorter than its length", std::string("\x03\0\0\0\1\0\x10xyz", 10),
       "End of message", "EndOfMsg"},
      {"an unknown context", std::string("\x03\0\0\0\x63\0\x01x", 8),
       "Assertion 'i != contexts.end()' failed at", "AssertionFail"},
  };
  coptest::Coprocess cop(gss);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    {
      RawReply reply(&cop.channel);
      // The client leaves the channel to the event loop after each wait.
      cop.channel.setPaused(true);
      rdr::OutStreamV4& out = cop.channel.writeMsg("gss");
      out.writeBytes(c.body.data(), int(c.body.size()));
      out.endMsg(true);
      cop.channel.waitForMsg("gssResult");
      EXPECT_EQ(reply.op, 0);
      EXPECT_EQ(reply.message.rfind(c.message, 0), 0u) << reply.message;
      EXPECT_EQ(reply.type, c.type);
    }
    sso::GaiIpc gai(&cop.channel);
    exchange(cop, gai);
  }
  cop.stop();
  EXPECT_EQ(cop.loopError(), "");
}

// The client rebuilds a failure with the coprocess's message and type.
TEST_F(CoprocessGss, FailuresReachTheClientWithTheirTexts) {
  coptest::Coprocess cop(gss);
  cop.channel.setPaused(false);
  sso::GaiIpc gai(&cop.channel);
  uint32_t id = ssotest::newContext(cop.loop, gai);
  const uint8_t junk[] = {0x60, 0x01, 0x00};
  sso::GssAcceptResult result;
  sso::GaiDirect direct;
  std::string directMessage, directType;
  try {
    direct.accept(direct.newContext(), sizeof junk, junk, result);
  } catch (const plat::Exception& e) {
    directMessage = e.message();
    directType = e.type();
  }
  ASSERT_FALSE(directMessage.empty());
  try {
    ssotest::accept(cop.loop, gai, id, sizeof junk, junk, result);
    ADD_FAILURE() << "accepted";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(std::string(e.message()), directMessage);
    EXPECT_EQ(std::string(e.type()), directType);
  }
  exchange(cop, gai);
}

// Requests and replies reach their readers in two parts, split at every
// byte of the framing and the fixed fields and at a sample inside tokens.
TEST_F(CoprocessGss, RequestsAndRepliesAtEverySplit) {
  for (size_t k = 1; k < 1200; k += k < 80 ? 1 : 37) {
    SCOPED_TRACE(k);
    coptest::Coprocess cop(gss, k, k);
    sso::GaiIpc gai(&cop.channel);
    exchange(cop, gai);
  }
}

}  // namespace
