// The public-key feature: method 3 and its text "Certificate" follow the
// enabled state, and its module raises "LdapErr" for an LDAP store that
// cannot work, on a test core with the real status trees.

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ScopedParam.h"
#include "TestAuth.h"
#include "io/FdSelectManager.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "loc/LocaleSetter.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "pubKey/svr/SAuthPubkey.h"
#include "pubKey/svr/SFeaturePubkeyAuth.h"
#include "pubKey/svr/SModulePubkeyAuth.h"
#include "score/ServerManager.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "score/tests/TestCore.h"
#include "svr/SAuthentication.h"

namespace {

// The order of the members matters. core is built from loop, so loop stands before it; core is
// declared after server and therefore goes first, which is why the destructor announces the stop
// while both still exist.
class PubkeyFeature : public ::testing::Test {
 protected:
  // The lambda reads libraryPresent when it is called, not here, so a test can switch the library
  // on or off after the feature exists.
  PubkeyFeature() {
    feature = new pubKey::SFeaturePubkeyAuth(&server, [this] { return libraryPresent; });
  }
  ~PubkeyFeature() override {
    if (coreRunning) server.coreStarted(&core, false);
  }
  void startCore() {
    server.coreStarted(&core, true);
    coreRunning = true;
  }
  bool hasEvent() { return core.getEventDb()->getEvent("LdapErr") != nullptr; }

  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score_test::TestCore core{loop};
  bool coreRunning = false;
  bool libraryPresent = false;
  pubKey::SFeaturePubkeyAuth* feature;  // owned by server
};

// Disabling withdraws the text and deletes the factory; enabling again
// brings both back, with and without a running core.
TEST_F(PubkeyFeature, MethodAndTextFollowTheEnabledState) {
  // startCore runs once, in the second round, on a feature the first round left disabled. Turning
  // it on twice per round shows that a deleted factory can be made again.
  for (bool withCore : {false, true}) {
    if (withCore) startCore();
    for (bool on : {true, false, true, false}) {
      SCOPED_TRACE(std::string(on ? "on" : "off") + (withCore ? ", core running" : ", no core"));
      feature->setEnabled(on);
      // 0 is the answer for a text that is not available.
      EXPECT_EQ(svr::SAuthentication::methodNumber("Certificate"), on ? 3u : 0u);
      kxauth::SAuthFactory* f = server.authFactoryMgr()->findFactory(3);
      EXPECT_EQ(f != nullptr, on);
      if (f) {
        EXPECT_TRUE(dynamic_cast<pubKey::SAuthPubkeyFactory*>(f));
      }
      // The module needs both conditions: an enabled feature without a core has the factory but no
      // module.
      EXPECT_EQ(feature->modules().size(), on && withCore ? 1u : 0u);
    }
  }
}

TEST_F(PubkeyFeature, LdapErrOnlyForAStoreThatCannotWork) {
  // The texts compared below are the English ones.
  loc::LocaleSetter english("en_US");
  struct Case {
    const char* what;
    const char* authentication;
    const char* store;
    bool library;
    bool event;
  };
  // "+" joins the steps of one flow and "," separates flows. The event needs three things at once:
  // Certificate somewhere in the list, a store, and no library. Each of the last three rows takes
  // away one of them.
  const Case cases[] = {
      {"store without the library", "Certificate", "ldap://dc.example/", false, true},
      {"in a later step", "SystemAuth+Certificate", "ldap://dc.example/", false, true},
      {"in a second flow", "SystemAuth,Certificate", "ldap://dc.example/", false, true},
      {"store with the library", "Certificate", "ldap://dc.example/", true, false},
      {"no store", "Certificate", "", false, false},
      {"password methods only", "SystemAuth", "ldap://dc.example/", false, false},
  };
  // The password method the cases name beside method 3.
  svr::SAuthentication::setMethodAvailable("SystemAuth", 1, true);
  rfbtest::TestAuthFactory password(server.authFactoryMgr(), 1);
  feature->setEnabled(true);
  startCore();
  // The rows share one core, so the fourth, after three that raise the event, also proves that
  // updateStatus withdraws it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before updateStatus, which has to find the row's library and parameters in place.
    libraryPresent = c.library;
    zeltest::ScopedParam authentication("Authentication", c.authentication);
    ASSERT_TRUE(authentication.ok());
    zeltest::ScopedParam store("LdapCertificateUserStore", c.store);
    ASSERT_TRUE(store.ok());
    core.updateStatus();
    EXPECT_EQ(hasEvent(), c.event);
    if (!c.event) continue;
    std::unique_ptr<score::StatusEvent> e = core.getEventDb()->getEvent("LdapErr");
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->title.str(), "Certificate authentication is not set up correctly");
    EXPECT_NE(std::string(e->description.str()).find("libldap-compatible library"),
              std::string::npos);
    EXPECT_NE(std::string(e->solution.str()).find("Please visit our web site"), std::string::npos);
    EXPECT_EQ(e->recovery, score::StatusEvent::kRecoverHelp);
    EXPECT_NE(std::string(e->resolver.str()).find("/docs/certificate-auth.html"), std::string::npos)
        << e->resolver.str();
  }
  // Disabled, the module and its event go.
  zeltest::ScopedParam authentication("Authentication", "Certificate");
  zeltest::ScopedParam store("LdapCertificateUserStore", "ldap://dc.example/");
  // Set again so that this part does not depend on the last row of the table.
  libraryPresent = false;
  core.updateStatus();
  // Shows the event present first; otherwise its absence after disabling would prove nothing.
  EXPECT_TRUE(hasEvent());
  feature->setEnabled(false);
  core.updateStatus();
  EXPECT_FALSE(hasEvent());
}

// Asks for the value at default priority, so a setting at another priority does not matter. The
// variables are compared unexpanded.
TEST(PubkeyParameters, KerberosPrincipalDefaultFollowsTheUid) {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam("KerberosUserPrincipalName");
  ASSERT_TRUE(p);
  EXPECT_STREQ(p->getValueStrAt(plat::kPriorityDefault).str(),
               geteuid() == 0 ? "$MACHINENAME$$" : "$USER");
}

}  // namespace
