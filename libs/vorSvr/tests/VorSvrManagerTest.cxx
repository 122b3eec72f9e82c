// The server program's feature set: creation order, enabling and the
// permissions its features bring.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "kxauth/Permissions.h"
#include "os/AppInfo.h"
#include "plat/FileOps.h"
#include "plat/LogDest.h"
#include "plat/LogSrc.h"
#include "vorSvr/VorSvrManager.h"

namespace {

class LogCapture : public plat::LogDest {
 public:
  LogCapture() : plat::LogDest(nullptr) {
    for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
      if (std::string(s->getName()) == "Feature") s->setDestLevel(this, 100);
  }
  ~LogCapture() override { plat::LogSrc::forgetDest(this); }
  void write(int, const char*, const char* text) override {
    std::string t = text;
    if (t.rfind("Enable ", 0) == 0) enables.push_back(t);
  }
  bool isReady() override { return true; }
  std::vector<std::string> enables;
};

TEST(VorSvrManager, CreatesEnablesAndDefinesPermissionsInOrder) {
  // The configuration features read their folders under a scratch one.
  zeltest::TempDir dir("vorsvr");
  const std::string sysConf = dir.path() + "/etc", userConf = dir.path() + "/user";
  plat::mkDirs((sysConf + "/config.d").c_str(), false);
  plat::mkDirs((sysConf + "/policy.d").c_str(), false);
  plat::mkDirs(userConf.c_str(), false);
  os::setAppInfo("zelvorsvrtest", "ZelTest", "zelvorsvrtest-install", nullptr, "VorSvr test");
  os::setSysConfDir(sysConf.c_str());
  os::setUserConfigDir(userConf.c_str());
  LogCapture log;
  vorSvr::VorSvrManager manager(0, 0);
  const std::vector<const char*> order = vorSvr::VorSvrManager::featureOrder();
  // The features of this build, in the order every broadcast follows.
  const std::vector<std::string> names = {
      "ProductUri",
      "HostUuid",
      "AgentParams",
      "ImportOldConfig",
      "ServiceMode",
      "ConfigFile",
      "CtrlCommsListen",
      "CtrlCommsMisc",
      "CmdLineConfigFile",
      "ShowStatus",
      "InstanceControl",
      "Proxy",
      "UnattendedAccess",
      "DisplayMode",
      "UserPasswdVerifier",
      "SecurityZelAuth",
      "RsaKeyFile",
      "UpdateNotification",
      "PermissionsControl",
      "Rfb6",
      "Permissions",
      "ExtendedZelAuth",
      "MonitorSelect",
      "SecurityNone",
      "SecurityRA2",
      "MaxEncryption",
      "AddClient",
      "GroupPolicy",
      "DisableTrayIcon",
      "Dscp",
      "ConnTransfer",
      "DynamicResolution",
      "MultiSurface",
  };
  ASSERT_EQ(order.size(), names.size());
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_EQ(order[i], names[i]) << i;
  ASSERT_EQ(manager.features().size(), order.size());
  std::vector<std::string> expected;
  for (size_t i = 0; i < order.size(); i++) {
    SCOPED_TRACE(order[i]);
    EXPECT_STREQ(manager.features()[i]->getName(), order[i]);
    EXPECT_TRUE(manager.features()[i]->enabledFlag());
    expected.push_back(std::string("Enable ") + order[i]);
  }
  // One "Enable" line per feature, in creation order.
  ASSERT_EQ(log.enables.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    // A feature whose own conditions keep it off says so.
    const std::string& got = log.enables[i];
    EXPECT_TRUE(got == expected[i] || got == expected[i] + " (overridden)") << got;
  }

  struct Case {
    char letter;
    const char* groups;
    const char* notIn;
  };
  const std::vector<Case> cases = {
      {'l', "fdv", ""}, {'h', "fd", "v"}, {'t', "fd", "v"}, {'r', "fd", "v"}, {'w', "fd", "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter));
    EXPECT_NE(kxauth::Permissions::lookupPermissionDefn(c.letter), nullptr);
    for (const char* g = c.groups; *g; g++)
      EXPECT_TRUE(kxauth::Permissions(std::string(1, *g).c_str()).granted(c.letter)) << *g;
    for (const char* g = c.notIn; *g; g++)
      EXPECT_FALSE(kxauth::Permissions(std::string(1, *g).c_str()).granted(c.letter)) << *g;
  }
}

}  // namespace
