#pragma once

// A real server core of a still desktop with the print module, viewers that
// speak the share protocol on "Printing" over loopback, and the far end of
// the UI channel; for the tests and the benchmark of printing.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CoreRig.h"
#include "PrintFixture.h"
#include "TestCupsd.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "print/CupsApi.h"
#include "print/svr/SModulePrint.h"
#include "rdr/InStream.h"
#include "score/DesktopOwner.h"
#include "score/SFeatureManager.h"
#include "score/ZelServerCore.h"

namespace printtest {

// Runtime folders of a path component of this process's own, so that the
// tidy's walk over every user's folders meets only this test's.
inline std::string appComponent() {
  static const std::string name = "zelpsv" + std::to_string(getpid());
  return name;
}

inline std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The core with the print module; its sessions may print.
struct PrintCore : fttest::CoreRig {
  PrintCore() : CoreRig("dr") {
    module = std::make_unique<print::SModulePrint>(core.get());
    core->addModule(module.get(), true);
  }
  ~PrintCore() {
    // The print service's administrator answers on this loop: what it has
    // under way must end before the loop goes.
    runUntil([&] { return module->idle(); });
    core->addModule(module.get(), false);
    module.reset();
  }
  std::unique_ptr<ShareViewer> connect(int* fdOut = nullptr, bool enable = true) {
    return CoreRig::connect(fdOut, "Printing", enable);
  }
  print::SPrintConnMgr* mgr() { return module->connectionManager(); }
  // Waits for the queue count.
  bool queues(size_t n) {
    return runUntil(
        [&] { return mgr() && mgr()->queueCount() == n && mgr()->pendingCount() == 0; });
  }

  std::unique_ptr<print::SModulePrint> module;
};

// Puts the stand-in back-end into cupsd's ServerBin with the runtime
// folders' form beside it, and makes it the back-end printing checks.
// backendPath: kept for the check, which does not copy it.
inline void installStandIn(TestCupsd& cupsd, mode_t mode, uid_t uid, std::string& backendPath) {
  cupsd.installBackend("zel", fileText(ZEL_PRINT_BACKEND), mode, uid, 0);
  std::ofstream(cupsd.backendDir() + "/zel.conf") << os::getRuntimeDir("%U").str() << "\n";
  backendPath = cupsd.backendDir() + "/zel";
  print::setBackendPathForTests(backendPath.c_str());
}

}  // namespace printtest
