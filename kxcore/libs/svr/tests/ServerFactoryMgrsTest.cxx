// The server's factory managers follow the security policy: at once when
// made, and again on every change of the five parameters or of the
// available methods.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plat/ConfigParameter.h"
#include "rfb/secTypes.h"
#include "svr/SAuthentication.h"
#include "svr/SecurityPolicy.h"
#include "svr/ServerFactoryMgrs.h"

namespace svr {
namespace {

constexpr int kPriority = plat::kPriorityPreference;

struct Policy {
  ~Policy() {
    for (plat::StringParameter* p : {&securityTypesParam(), &reverseSecurityTypesParam(),
                                     &encryptionParam(), &authenticationParam(),
                                     &reverseAuthenticationParam()})
      p->unset(kPriority, true);
  }
  void set(plat::StringParameter& p, const char* v) { p.setParam(v, kPriority); }
};

std::string ids(const rfb::SecNums& list) {
  std::string out;
  char b[8];
  for (uint32_t id : list) {
    snprintf(b, sizeof(b), "%04x", unsigned(id));
    out += std::string(out.empty() ? "" : ",") + b;
  }
  return out;
}

TEST(SCipherFactoryMgr, EncryptionLevelsAndNames) {
  Policy policy;
  SCipherFactoryMgr mgr;
  struct Case {
    const char* encryption;
    const char* want;
  };
  const Case cases[] = {
      {"AlwaysMaximum", "0f03,0703,0b03,0303,0c03,0403"},
      {"AlwaysOn", "0602,0202,0402,0f03,0703,0b03,0303,0c03,0403"},
      {"alwayson", "0602,0202,0402,0f03,0703,0b03,0303,0c03,0403"},
      {"PreferOn", "0602,0202,0402,0f03,0703,0b03,0303,0c03,0403,0204"},
      {"PreferOff", "0204,0602,0202,0402,0f03,0703,0b03,0303,0c03,0403"},
      {"AlwaysOff", "0204"},
      {"RA4_256,ra4_128,NoSuchSuite", "0303,0202"},
      {",SignOnly,,Null,RA4_128,RA4_128", "0101,0001,0202,0202"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encryption);
    // A parameter change re-applies at once.
    policy.set(encryptionParam(), c.encryption);
    EXPECT_EQ(ids(mgr.enabledSuites), c.want);
  }
}

TEST(SSecTypeFactoryMgr, TypesFollowEveryParameter) {
  Policy policy;
  policy.set(encryptionParam(), "AlwaysOn");
  SSecTypeFactoryMgr mgr;
  std::vector<uint32_t> initial;
  policySecTypes("<auto>", "AlwaysOn", "", initial);
  EXPECT_EQ(mgr.ordinaryTypes(), initial);
  policy.set(securityTypesParam(), "None,RA2:256");
  EXPECT_EQ(mgr.ordinaryTypes(), (std::vector<uint32_t>{1, 133, 129}));
  const std::vector<uint32_t> unauth = mgr.unauthenticatedTypes();
  policy.set(reverseSecurityTypesParam(), "RA2ne");
  EXPECT_EQ(mgr.unauthenticatedTypes(), (std::vector<uint32_t>{6, 130}));
  EXPECT_EQ(mgr.ordinaryTypes(), (std::vector<uint32_t>{1, 133, 129}));
  policy.set(securityTypesParam(), "<auto>");
  EXPECT_EQ(mgr.ordinaryTypes(), initial);
  (void)unauth;
}

TEST(SAuthFactoryMgr, FlowsFollowTheAvailableMethods) {
  Policy policy;
  SAuthFactoryMgr mgr(true);
  EXPECT_TRUE(mgr.noneSessionFactory);
  SAuthentication::setMethodAvailable("TestFirst", 1, true);
  policy.set(authenticationParam(), "TestFirst+TestSecond");
  EXPECT_TRUE(mgr.flows.empty());
  // Declaring the second method makes the flow appear, without a parameter
  // change; withdrawing it removes the flow again.
  SAuthentication::setMethodAvailable("TestSecond", 2, true);
  EXPECT_EQ(mgr.flows.size(), 1u);
  SAuthentication::setMethodAvailable("TestSecond", 2, false);
  EXPECT_TRUE(mgr.flows.empty());
  // ReverseAuthentication changes only the unauthenticated flows.
  SAuthentication::setMethodAvailable("TestSecond", 2, true);
  const size_t ordinary = mgr.flows.size();
  policy.set(reverseAuthenticationParam(), "TestFirst");
  EXPECT_EQ(mgr.skipAuthFlows.size(), 1u);
  EXPECT_EQ(mgr.flows.size(), ordinary);
  SAuthentication::setMethodAvailable("TestFirst", 1, false);
  SAuthentication::setMethodAvailable("TestSecond", 2, false);
  // One manager per process: a later one takes the watcher's place.
  EXPECT_FALSE(SAuthFactoryMgr(false).noneSessionFactory);
}

TEST(ServerFactoryMgrs, DestroyedManagersAreSkipped) {
  Policy policy;
  auto ciphers = std::make_unique<SCipherFactoryMgr>();
  {
    SSecTypeFactoryMgr secTypes;
    policy.set(encryptionParam(), "AlwaysOff");
  }
  // The security-type manager is gone; re-applying still reaches the rest.
  policy.set(encryptionParam(), "AlwaysMaximum");
  EXPECT_EQ(ids(ciphers->enabledSuites), "0f03,0703,0b03,0303,0c03,0403");
  ciphers.reset();
  policy.set(encryptionParam(), "AlwaysOn");
}

}  // namespace
}  // namespace svr
