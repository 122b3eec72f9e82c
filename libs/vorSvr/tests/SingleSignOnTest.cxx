// Single sign-on in the server program's feature set: the "SsoErr" event
// of the feature's module while single sign-on is configured without a
// usable GSSAPI library, and a method-4 login that never completes ending
// at the authentication time-out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "FakeClock.h"
#include "RfbTestClientV5.h"
#include "Skip.h"
#include "TestKdc.h"
#include "TrustedDir.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "sso/GssApi.h"

namespace {

using namespace vorsvrtest;

class SingleSignOn : public CoreFixture {
 protected:
  // The key store is the process's: made in the first test, it must hold
  // its key before that test's folder goes.
  SingleSignOn() { serverKey(); }
  ~SingleSignOn() override {
    sso::setSsoConfigDirForTests(nullptr);
    unsetParam("SecurityTypes");
  }
  // The "ssolib" link in a configuration folder of the test's own, to the
  // system's GSSAPI library or to nothing.
  void useLibrary(bool present) {
    if (!config_.ok()) ZEL_SKIP_MISSING() << config_.whyNot();
    const std::string link = config_ / "ssolib";
    unlink(link.c_str());
    if (present) {
      const std::string gss = ssotest::TestKdc::systemGssLibrary();
      ASSERT_FALSE(gss.empty());
      ASSERT_EQ(symlink(gss.c_str(), link.c_str()), 0);
    }
    sso::setSsoConfigDirForTests(config_.path().c_str());
  }
  zeltest::TrustedDir config_{"zel-ssolib"};
};

TEST_F(SingleSignOn, EventWhileConfiguredWithoutTheLibrary) {
  if (!config_.ok()) ZEL_SKIP_MISSING() << config_.whyNot();
  struct Case {
    const char* what;
    const char* authentication;
    const char* securityTypes;  // null: the automatic list
    bool library;
    bool event;
  };
  const std::vector<Case> cases = {
      {"method 4 without the library", "SingleSignOn", nullptr, false, true},
      {"method 4 with the library", "SingleSignOn", nullptr, true, false},
      {"no single sign-on", "ZelAuth", nullptr, false, false},
      {"an SSO type without the library", "ZelAuth", "SSO_128,RA2_128", false, true},
      {"an SSOr type without the library", "ZelAuth", "SSOr_256,RA2_128", false, true},
      {"SSOne types alone do not count", "ZelAuth", "SSOne_128,SSOne_256,RA2_128", false, false},
      {"an SSO type with the library", "ZelAuth", "SSO_128", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useLibrary(c.library);
    setParam("Authentication", c.authentication);
    if (c.securityTypes)
      setParam("SecurityTypes", c.securityTypes);
    else
      unsetParam("SecurityTypes");
    core_->updateStatus();
    EXPECT_EQ(hasEvent("SsoErr"), c.event);
    if (!c.event) continue;
    std::unique_ptr<score::StatusEvent> e = core_->getEventDb()->getEvent("SsoErr");
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->title.str(), "Single-sign-on is not set up correctly");
    EXPECT_EQ(e->recovery, score::StatusEvent::kRecoverHelp);
    EXPECT_NE(std::string(e->resolver.str()).find("/docs/sso.html"), std::string::npos)
        << e->resolver.str();
  }
  // Disabled, the feature's module and its event go.
  useLibrary(false);
  setParam("Authentication", "SingleSignOn");
  core_->updateStatus();
  EXPECT_TRUE(hasEvent("SsoErr"));
  feature("SingleSignOn")->setEnabled(false);
  core_->updateStatus();
  EXPECT_FALSE(hasEvent("SsoErr"));
  feature("SingleSignOn")->setEnabled(true);
}

// The viewer chose method 4 and got its offer, then sends no token.
TEST_F(SingleSignOn, AnExchangeThatNeverCompletesEndsAtTheTimeOut) {
  if (!config_.ok()) ZEL_SKIP_MISSING() << config_.whyNot();
  useLibrary(true);
  setParam("Authentication", "SingleSignOn");
  zeltest::ScopedFakeClock clock;
  std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
  RfbTestClientV5::Offer offer;
  offer.suites = {0x0202};
  std::vector<RfbTestClientV5::Method> methods = v->authenticateUpToOffer(offer);
  ASSERT_EQ(methods.size(), 1u);
  EXPECT_EQ(methods[0].number, 4);
  v->chooseMethod(4);
  v->sendMsg(rfbtest::Bytes().u16(24).u16(1).str8("Kerberos").s);
  const std::string msg = v->readMsgAnsweringKeys();
  rfbtest::MsgFields f(msg);
  f.expectType(24);
  EXPECT_EQ(f.bytes(9), rfbtest::Bytes().str8("Kerberos").s);
  // The viewer's turn, and it stays silent: its answer was due within
  // AuthResponseTimeout (60 s), well before AuthTimeout.
  clock.advanceMs(59000);
  runFor(50);
  EXPECT_EQ(core_->getServer()->connectionCount(), 1);
  EXPECT_TRUE(closes_.empty());
  clock.advanceMs(1000);
  ASSERT_TRUE(runUntil([&] { return core_->getServer()->connectionCount() == 0; }));
  ASSERT_FALSE(closes_.empty());
  EXPECT_EQ(closes_.back(), "IdleTimeout");
  EXPECT_EQ(closeTexts_.back(), "The authentication period has timed out.");
}

}  // namespace
