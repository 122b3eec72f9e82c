// The security-type and verifier features with the server's real factory
// managers and a test core: what is offered, which verifiers and methods are
// registered, and what the modules report.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../score/tests/TestCore.h"
#include "StatusNodeText.h"
#include "crypto/RsaPrivateKeyGetter.h"
#include "io/FdSelectManager.h"
#include "kxauth/UserPasswdVerifier.h"
#include "kxauth/UserPasswdVerifierNone.h"
#include "plat/ConfigParameter.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "score/StatusDb.h"
#include "smisc/FeatureSystemAuth.h"
#include "smisc/FeatureUserPasswdVerifier.h"
#include "smisc/SecurityFeatures.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"
#include "svr/ZelAuthUtil.h"
#include "svr/ZelAuthVerifiers.h"

namespace {

// Never answers: the tests only look at what is registered.
class IdleKey : public crypto::RsaPrivateKeyGetter {
 public:
  void getPrivateKey(crypto::RsaPrivateKeyReady*) override {}
  void cancel(crypto::RsaPrivateKeyReady*) override {}
};

// Stands in for the system-account verifier.
class TestSystemVerifier : public kxauth::UserPasswdVerifierSync {
 public:
  // The same name appears in the authentication setting and in the methodNumber() lookups below,
  // so changing it here breaks those tests.
  const char* name() override { return "SystemAuth"; }
  bool needsUserName(kxauth::SConn&) override { return true; }
  bool needsPassword(kxauth::SConn&) override { return true; }
  kxauth::SSession* verify(kxauth::SConn&, const char*, const char*) override { return nullptr; }
};

// Each test gets new feature objects, but the feature manager and the configuration parameters are
// shared by the whole process. The destructor therefore has to undo what a test enabled or set, or
// the next test would start from it.
class SecurityFeatures : public ::testing::Test {
 protected:
  SecurityFeatures() {
    m = score::SFeatureManager::instance();
    // Created first because several of the features below are handed this pointer.
    verifier = new smisc::FeatureUserPasswdVerifier(m);
    zelAuth = new smisc::FeatureSecurityZelAuth(m, verifier);
    systemAuth = new smisc::FeatureSystemAuth(m, verifier, &systemVerifier);
    extended = new smisc::FeatureExtendedZelAuth(m);
    none = new smisc::FeatureSecurityNone(m, verifier);
    ra2 = new smisc::FeatureSecurityRA2(m, &key, verifier);
    noneCiphers = new smisc::FeatureSecurityNoneCiphers(m, &key);
    ra4 = new smisc::FeatureSecurityRA4(m, &key);
    ra4Psk = new smisc::FeatureSecurityRA4Psk(m, &key);
    maxEnc = new smisc::FeatureMaxEncryption(m);
    // The manager returns more general types; the casts reach registered() and the factories map,
    // which the tests inspect directly. A cast gives null if the manager holds some other
    // implementation.
    types = dynamic_cast<rfbsec::SSecTypeFactoryMgr*>(m->secTypeFactoryMgr());
    ciphers = dynamic_cast<rfbsec::SCipherFactoryMgr*>(m->cipherFactoryMgr());
    // The branches a server core makes for its modules.
    for (const char* path : {"Dgn", "Dgn/Server", "Dlg"})
      core.infoDb.openNode(path, 0, &coreOwner, false);
  }
  // The core is withdrawn first, then the features are disabled in the reverse of their creation
  // order, so verifier goes last, after the features that were given it.
  ~SecurityFeatures() override {
    m->coreStarted(&core, false);
    for (score::SFeature* f : std::vector<score::SFeature*>{
             maxEnc, ra4Psk, ra4, noneCiphers, ra2, none, extended, systemAuth, zelAuth, verifier})
      f->setEnabled(false);
    // Both priorities are cleared because the password cases use more than one, and a value left
    // at either would carry over into the next test.
    for (plat::ConfigParameter* p : std::vector<plat::ConfigParameter*>{
             &svr::passwordParam(), &svr::authenticationParam(), &svr::reverseAuthenticationParam(),
             &svr::securityTypesParam()})
      for (int prio : {plat::kPriorityPreference, plat::kPriorityPolicy})
        p->unset(prio, true);
  }

  bool offered(uint32_t type) { return types->findFactory(type, io::IoFlags()) != nullptr; }
  std::string infoText(const char* path) { return smisc_test::nodeText(core.infoDb, path); }
  // An event can be looked up only while it is raised, so null means that the condition does not
  // hold at present.
  bool hasEvent(const char* name) { return core.eventDb.getEvent(name) != nullptr; }
  // Counts entries instead of looking for one, so that a verifier registered twice shows up as 2.
  int countOf(kxauth::UserPasswdVerifier* v) {
    auto& list = verifier->verifiers().enabled();
    return int(std::count(list.begin(), list.end(), v));
  }

  // loop comes before core, which refers to it, and coreOwner comes after core, whose infoDb it
  // points to. Keep this order when adding members.
  io::FdSelectManager loop{true};
  score::ServerManager server{0, 0};
  score::SFeatureManager* m;
  IdleKey key;
  TestSystemVerifier systemVerifier;
  score_test::TestCore core{loop};
  score::StatusDbOwner coreOwner{&core.infoDb, true};
  smisc::FeatureUserPasswdVerifier* verifier;
  smisc::FeatureSecurityZelAuth* zelAuth;
  smisc::FeatureSystemAuth* systemAuth;
  smisc::FeatureExtendedZelAuth* extended;
  smisc::FeatureSecurityNone* none;
  smisc::FeatureSecurityRA2* ra2;
  smisc::FeatureSecurityNoneCiphers* noneCiphers;
  smisc::FeatureSecurityRA4* ra4;
  smisc::FeatureSecurityRA4Psk* ra4Psk;
  smisc::FeatureMaxEncryption* maxEnc;
  rfbsec::SSecTypeFactoryMgr* types = nullptr;
  rfbsec::SCipherFactoryMgr* ciphers = nullptr;
};

// The password parameter holds the encoded password as hex digits, not the plain text, so the
// cases convert their text here first.
std::string hexPassword(const char* text) {
  return svr::ZelAuthUtil::encodePasswordHex(text, true).str();
}

// All cases run one after another on the same core with the same enabled features. Each case
// therefore also checks that the reports of the one before are withdrawn, for example that
// PasswordMissing goes away once the method is SystemAuth.
TEST_F(SecurityFeatures, TypesAndReports) {
  struct Case {
    const char* what;
    bool maxEncryption;
    const char* password;  // null: none
    int passwordPriority;
    const char* authentication;
    const char* securityTypes;  // null: default
    // The expected subset of the eight type numbers probed below, in ascending order; other types
    // are not looked at.
    std::vector<uint32_t> offered;
    const char* haveZelPasswd;
    // In order: the PasswordMissing event, the Dlg/CanChangePassword node, the PasswordEmpty event
    // and the BadAuth event.
    bool missing, canChange, empty, badAuth;
    const char* encText;
  };
  // The password can be changed only where ZelAuth is among the methods and the password is not
  // set at priority 30. PasswordEmpty follows None in the list, even beside ZelAuth. The offered
  // types depend on the password and on maximum encryption, not on the method or on SecurityTypes:
  // the last case names only RA2 and still finds all eight.
  const std::vector<Case> cases = {
      {"max encryption offers the 256-bit types",
       true,
       "secret",
       10,
       "ZelAuth",
       nullptr,
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       true,
       false,
       false,
       "Encryption: AlwaysOn"},
      // RA2ne_256 encrypts nothing after the key exchange.
      {"128 bits only without it",
       false,
       "secret",
       10,
       "ZelAuth",
       nullptr,
       {1, 2, 5, 6, 13, 130},
       "1",
       false,
       true,
       false,
       false,
       "Encryption: AlwaysOn"},
      {"empty password: no type 2, missing password",
       true,
       nullptr,
       10,
       "ZelAuth",
       nullptr,
       {1, 5, 6, 13, 129, 130, 133},
       "0",
       true,
       true,
       false,
       false,
       "Encryption: AlwaysOn"},
      {"empty password unused: no event",
       true,
       nullptr,
       10,
       "SystemAuth",
       nullptr,
       {1, 5, 6, 13, 129, 130, 133},
       "0",
       false,
       false,
       false,
       false,
       "Encryption: AlwaysOn"},
      {"password by policy cannot be changed",
       true,
       "secret",
       30,
       "ZelAuth",
       nullptr,
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       false,
       false,
       false,
       "Encryption: AlwaysOn"},
      {"no authentication",
       true,
       "secret",
       10,
       "None",
       nullptr,
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       false,
       true,
       false,
       "Encryption: AlwaysOn"},
      {"an empty alternative",
       true,
       "secret",
       10,
       "ZelAuth,None",
       nullptr,
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       true,
       true,
       false,
       "Encryption: AlwaysOn"},
      {"misspelt method",
       true,
       "secret",
       10,
       "SytemAuth",
       nullptr,
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       false,
       false,
       true,
       "Encryption: AlwaysOn"},
      {"automatic in capitals",
       true,
       "secret",
       10,
       "SystemAuth",
       "<AUTO>",
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       false,
       false,
       false,
       "Encryption: AlwaysOn"},
      {"explicit types are shown",
       true,
       "secret",
       10,
       "SystemAuth",
       "RA2",
       {1, 2, 5, 6, 13, 129, 130, 133},
       "1",
       false,
       false,
       false,
       false,
       "Encryption: AlwaysOn (SecurityTypes=RA2)"},
  };
  // maxEnc is left out because each case sets it for itself.
  for (score::SFeature* f : std::vector<score::SFeature*>{verifier, zelAuth, systemAuth, none, ra2})
    f->setEnabled(true);
  m->coreStarted(&core, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    maxEnc->setEnabled(c.maxEncryption);
    // Both priorities are cleared, as the case before may have used either; the policy password
    // must not linger into the case that follows it.
    svr::passwordParam().unset(plat::kPriorityPreference, true);
    svr::passwordParam().unset(plat::kPriorityPolicy, true);
    // Null leaves the parameter unset, which is different from setting the encoding of an empty
    // text.
    if (c.password)
      svr::passwordParam().setParam(hexPassword(c.password).c_str(), c.passwordPriority);
    svr::authenticationParam().setParam(c.authentication, plat::kPriorityPreference);
    svr::securityTypesParam().unset(plat::kPriorityPreference, true);
    if (c.securityTypes)
      svr::securityTypesParam().setParam(c.securityTypes, plat::kPriorityPreference);
    // The parameters have changed since the last case, and the nodes and events checked below are
    // read after this update.
    core.updateStatus();

    std::vector<uint32_t> got;
    // Probing in ascending order lets the result be compared with the expected list as a whole.
    for (uint32_t t : {1u, 2u, 5u, 6u, 13u, 129u, 130u, 133u})
      if (offered(t)) got.push_back(t);
    EXPECT_EQ(got, c.offered);
    plat::StrMap props;
    core.addCoreStatus(true, props);
    EXPECT_STREQ(props.getValue("haveZelPasswd"), c.haveZelPasswd);
    EXPECT_EQ(hasEvent("PasswordMissing"), c.missing);
    // Only the presence of the node matters here, not its text.
    EXPECT_EQ(core.infoDb.findNode("Dlg/CanChangePassword") != nullptr, c.canChange);
    EXPECT_EQ(hasEvent("PasswordEmpty"), c.empty);
    EXPECT_EQ(hasEvent("BadAuth"), c.badAuth);
    EXPECT_EQ(infoText("Dgn/Server/Enc"), c.encText);
    // The setting is reported word for word, so the misspelt method appears as "Authentication:
    // SytemAuth" alongside its BadAuth event.
    EXPECT_EQ(infoText("Dgn/Server/Auth"), std::string("Authentication: ") + c.authentication);
  }
  // The last case has a password and uses SystemAuth, so the event is absent at this point and its
  // return below is a real change.
  auto missing = core.eventDb.getEvent("PasswordMissing");
  EXPECT_FALSE(missing);
  // No password together with ZelAuth is the one combination in the table that raises
  // PasswordMissing; it is set up again to look at the contents of the event.
  svr::passwordParam().unset(plat::kPriorityPreference, true);
  svr::passwordParam().unset(plat::kPriorityPolicy, true);
  svr::authenticationParam().setParam("ZelAuth", plat::kPriorityPreference);
  core.updateStatus();
  missing = core.eventDb.getEvent("PasswordMissing");
  ASSERT_TRUE(missing);
  EXPECT_STREQ(missing->title.str(), "No password specified for Zel authentication");
  EXPECT_EQ(missing->severity, 2);
  EXPECT_STREQ(missing->resolver.str(), "permissions");

  // Disabling the classic password drops its module's node and event.
  zelAuth->setEnabled(false);
  EXPECT_FALSE(hasEvent("PasswordMissing"));
  EXPECT_FALSE(core.infoDb.findNode("Dlg/CanChangePassword"));
  EXPECT_FALSE(offered(2));
}

TEST_F(SecurityFeatures, VerifiersAndMethodsFollowTheFeatures) {
  // verifier keeps the list that countOf() reads, so it is enabled first and stays enabled while
  // the other features are switched off below.
  verifier->setEnabled(true);
  none->setEnabled(true);
  zelAuth->setEnabled(true);
  systemAuth->setEnabled(true);
  // Applying the enabled state again registers nothing twice.
  for (score::SFeature* f : std::vector<score::SFeature*>{none, zelAuth, systemAuth})
    f->notifyObservers();
  EXPECT_EQ(countOf(&kxauth::UserPasswdVerifierNone::instance()), 1);
  EXPECT_EQ(countOf(&svr::UserPasswdVerifierZelAuth::instance()), 1);
  EXPECT_EQ(countOf(&systemVerifier), 1);
  // Both names give 1, so the number shows that a method is known, not which one it is. After the
  // features are disabled the same lookups give 0.
  EXPECT_EQ(svr::SAuthentication::methodNumber("SystemAuth"), 1u);
  EXPECT_EQ(svr::SAuthentication::methodNumber("ZelAuth"), 1u);
  EXPECT_TRUE(m->authFactoryMgr());

  systemAuth->setEnabled(false);
  zelAuth->setEnabled(false);
  none->setEnabled(false);
  EXPECT_EQ(countOf(&systemVerifier), 0);
  EXPECT_EQ(countOf(&kxauth::UserPasswdVerifierNone::instance()), 0);
  EXPECT_EQ(countOf(&svr::UserPasswdVerifierZelAuth::instance()), 0);
  EXPECT_EQ(svr::SAuthentication::methodNumber("SystemAuth"), 0u);
  EXPECT_EQ(svr::SAuthentication::methodNumber("ZelAuth"), 0u);
  // In this test type 1 depends on the none feature, so it is no longer offered once that is
  // disabled.
  EXPECT_FALSE(offered(1));

  extended->setEnabled(true);
  // This feature switches a flag on the shared verifier instance, so the flag is checked here
  // rather than the list of verifiers.
  EXPECT_TRUE(svr::UserPasswdVerifierZelAuth::instance().enabled);
  extended->setEnabled(false);
  EXPECT_FALSE(svr::UserPasswdVerifierZelAuth::instance().enabled);
  // The instance outlives the fixture and disabling the feature leaves the flag false, so it is
  // set back by hand for later tests.
  svr::UserPasswdVerifierZelAuth::instance().enabled = true;
}

// The system-authentication feature makes its method the default.
TEST_F(SecurityFeatures, SystemAuthIsTheDefault) {
  // No feature is enabled in this test: constructing it in the fixture is enough. Reading at the
  // default priority keeps values set at other priorities out of the result.
  EXPECT_STREQ(svr::authenticationParam().getValueStrAt(plat::kPriorityDefault).str(),
               "SystemAuth");
}

TEST_F(SecurityFeatures, ReenabledRA2RegistersAFreshFactoryUnderAllSix) {
  verifier->setEnabled(true);
  // The second round shows that disabling leaves nothing behind that would stop the types from
  // being registered again.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ra2->setEnabled(true);
    // Type 5 serves as the reference: the other five numbers must lead to the very same object.
    // The pointer is compared only within its own round and not used after the feature is
    // disabled.
    rfb::SSecTypeFactory* first = types->registered(5);
    ASSERT_TRUE(first);
    for (int32_t t : {13, 133, 5, 129, 6, 130})
      EXPECT_EQ(types->registered(t), first) << t;
    ra2->setEnabled(false);
    for (int32_t t : {13, 133, 5, 129, 6, 130})
      EXPECT_FALSE(types->registered(t)) << t;
  }
}

TEST_F(SecurityFeatures, CipherSuitesAreRegisteredExactlyWhileEnabled) {
  struct Case {
    const char* what;
    score::SFeature* feature;
    std::vector<uint32_t> suites;
    int factories;  // distinct factories behind the suites
  };
  // The two suites of the first feature have a factory each, while the three suites of each RA4
  // feature share one.
  const std::vector<Case> cases = {
      {"SecurityNoneCiphers", noneCiphers, {0x0101, 0x0204}, 2},
      {"SecurityRA4", ra4, {0x0202, 0x0303, 0x0B03}, 1},
      {"SecurityRA4Psk", ra4Psk, {0x0602, 0x0703, 0x0F03}, 1},
  };
  ASSERT_TRUE(ciphers);
  // The size check in the loop compares the whole map with the suites of one feature, so it works
  // only if the map is empty at the start and again after each round.
  EXPECT_TRUE(ciphers->factories.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    score::SFeature* f = c.feature;
    // The label of the case is also the expected feature name, so it cannot be reworded freely.
    EXPECT_STREQ(f->getName(), c.what);
    for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      f->setEnabled(true);
      // Applying the state again registers nothing more.
      f->notifyObservers();
      // A set keeps equal pointers once, so three suites that share a factory leave a size of 1.
      std::set<rfbsec::SCipherFactory*> behind;
      for (uint32_t suite : c.suites) {
        auto it = ciphers->factories.find(suite);
        // This has to stop the test, because the next line reads through the iterator.
        ASSERT_NE(it, ciphers->factories.end()) << suite;
        behind.insert(it->second);
      }
      EXPECT_EQ(int(behind.size()), c.factories);
      // Equal sizes mean that no suite beyond the listed ones was added, neither by enabling the
      // feature nor by notifying it again.
      EXPECT_EQ(ciphers->factories.size(), c.suites.size());
      f->setEnabled(false);
      EXPECT_TRUE(ciphers->factories.empty());
    }
  }
}

}  // namespace
