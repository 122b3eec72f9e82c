#pragma once

// The configuration folders of the server program's features, under a
// test's scratch folder.

#include <string>

#include "TempDir.h"
#include "os/AppInfo.h"
#include "plat/FileOps.h"

namespace vorsvrtest {

// The configuration features read their folders under dir.
inline void useScratchConfig(const zeltest::TempDir& dir) {
  const std::string sysConf = dir.path() + "/etc", userConf = dir.path() + "/user";
  plat::mkDirs((sysConf + "/config.d").c_str(), false);
  plat::mkDirs((sysConf + "/policy.d").c_str(), false);
  plat::mkDirs(userConf.c_str(), false);
  os::setAppInfo("zelvorsvrtest", "ZelTest", "zelvorsvrtest-install", nullptr, "VorSvr test");
  os::setSysConfDir(sysConf.c_str());
  os::setUserConfigDir(userConf.c_str());
}

}  // namespace vorsvrtest
