// The feature manager holds the server's three factory managers, and they
// follow the security policy.

#include <gtest/gtest.h>

#include <memory>

#include "io/FdSelectManager.h"
#include "plat/ConfigParameter.h"
#include "score/SFeatureManager.h"
#include "score/ServerManager.h"
#include "svr/SecurityPolicy.h"
#include "svr/ServerFactoryMgrs.h"

namespace {

TEST(SFeatureManager, HoldsTheServersFactoryManagers) {
  io::FdSelectManager loop{true};
  auto manager = std::make_unique<score::ServerManager>(0, 0);
  score::SFeatureManager* m = score::SFeatureManager::instance();
  ASSERT_TRUE(m);
  auto* secTypes = dynamic_cast<svr::SSecTypeFactoryMgr*>(m->secTypeFactoryMgr());
  auto* ciphers = dynamic_cast<svr::SCipherFactoryMgr*>(m->cipherFactoryMgr());
  auto* auth = dynamic_cast<svr::SAuthFactoryMgr*>(m->authFactoryMgr());
  ASSERT_TRUE(secTypes);
  ASSERT_TRUE(ciphers);
  ASSERT_TRUE(auth);
  EXPECT_TRUE(auth->noneSessionFactory);
  svr::encryptionParam().setParam("AlwaysOff", plat::kPriorityPreference);
  EXPECT_EQ(ciphers->enabledSuites, (rfb::SecNums{{0x0204}}));
  svr::encryptionParam().unset(plat::kPriorityPreference, true);
  EXPECT_EQ(ciphers->enabledSuites.size(), 9u);  // AlwaysOn
  manager.reset();
}

}  // namespace
