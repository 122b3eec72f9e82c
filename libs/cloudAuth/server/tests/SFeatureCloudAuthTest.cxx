// The feature's registration of method 6 and the module's status node, on
// a real server manager and a reduced core.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScopedParam.h"
#include "TestCore.h"
#include "cloudAuth/server/SFeatureCloudAuth.h"
#include "cloudAuth/server/SModuleCloudAuth.h"
#include "io/FdSelectManager.h"
#include "kxauth/SAuthFactoryMgr.h"
#include "score/ServerManager.h"
#include "svr/SAuthentication.h"

namespace {

TEST(SFeatureCloudAuth, EnablingOffersMethodSixAndDisablingWithdrawsIt) {
  io::FdSelectManager loop{true};
  auto manager = std::make_unique<score::ServerManager>(0, 0);
  auto* feature =
      new cloudAuth::SFeatureCloudAuth(manager.get(), [] { return plat::String("server-7"); });
  feature->setEnabled(true);
  EXPECT_EQ(svr::SAuthentication::methodNumber("CloudSso"), 6u);
  ASSERT_NE(feature->factory(), nullptr);
  EXPECT_EQ(manager->authFactoryMgr()->findFactory(6), feature->factory());
  feature->setEnabled(false);
  EXPECT_EQ(feature->factory(), nullptr);
  EXPECT_EQ(manager->authFactoryMgr()->findFactory(6), nullptr);
  EXPECT_EQ(svr::SAuthentication::methodNumber("CloudSso"), 0u);
  // Enabling again makes a new factory, which waits for the key again.
  feature->setEnabled(true);
  ASSERT_NE(feature->factory(), nullptr);
  EXPECT_EQ(feature->factory()->validator(), nullptr);
  manager.reset();
}

struct ChainCase {
  const char* setting;
  const char* shown;
};

const ChainCase kChains[] = {
    {"CloudSso", "CloudSso"},
    {"CloudSso+TestAuth,TestAuth", "CloudSso+TestAuth,TestAuth"},
};

TEST(SModuleCloudAuth, ShowsTheAuthenticationChains) {
  svr::SAuthentication::setMethodAvailable("CloudSso", 6, true);
  svr::SAuthentication::setMethodAvailable("TestAuth", 1, true);
  io::FdSelectManager loop{true};
  score_test::TestCore core(loop);
  {
    cloudAuth::SModuleCloudAuth module(&core);
    for (const ChainCase& c : kChains) {
      SCOPED_TRACE(c.setting);
      zeltest::ScopedParam auth("Authentication", c.setting);
      module.updateStatus(&core);
      score::StatusDbNode* node = core.infoDb.findNode("Dlg/Authentication");
      ASSERT_NE(node, nullptr);
      EXPECT_STREQ(node->data.getValue("text"), c.shown);
    }
  }
  // The module's end withdraws its node.
  EXPECT_EQ(core.infoDb.findNode("Dlg/Authentication"), nullptr);
  svr::SAuthentication::setMethodAvailable("CloudSso", 6, false);
  svr::SAuthentication::setMethodAvailable("TestAuth", 1, false);
}

}  // namespace
