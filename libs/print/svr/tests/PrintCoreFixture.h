#pragma once

// Printing end to end in this process: the core of PrintCore.h, a real
// cupsd of the test's own with the stand-in back-end in its ServerBin, and
// accounts for the desktop owner and another user.

#include <string>

#include "PrintCore.h"
#include "ScopedAccount.h"
#include "Skip.h"

namespace printtest {

// The cupsd, the back-end and the desktop owner.
struct PrintSetup {
  // Empty why: ready.
  PrintSetup() {
    cupsd = TestCupsd::start(why);
    if (!cupsd) return;
    if (!owner.ok() || !other.ok()) {
      why = "no test accounts (needs root and useradd)";
      return;
    }
    cupsd->useFromThisProcess();
    os::setAppInfo("zelprintsvrtest", "zel", appComponent().c_str(), nullptr, nullptr);
    installBackend(0700, 0);
    score::setDesktopUid(int(owner.uid()));
  }
  ~PrintSetup() {
    const std::string cmd = "rm -rf '" + std::string(os::getRuntimeDir(nullptr).str()) + "'";
    if (std::system(cmd.c_str()) != 0) fprintf(stderr, "could not remove the runtime folder\n");
  }
  // The stand-in back-end, with the runtime folders' form beside it.
  void installBackend(mode_t mode, uid_t uid) { installStandIn(*cupsd, mode, uid, backendPath); }
  std::string lpstat(const std::string& args) {
    std::string out;
    cupsd->run("lpstat " + args, &out);
    return out;
  }
  // lp as a user; its exit status.
  int lpAs(const std::string& user, const std::string& queue, const std::string& file,
           std::string* out = nullptr) {
    return cupsd->run("runuser -u " + user + " -- lp -d '" + queue + "' '" + file + "'", out);
  }

  std::string why;
  std::string backendPath;
  std::unique_ptr<TestCupsd> cupsd;
  zeltest::ScopedAccount owner{"zelpo"};
  zeltest::ScopedAccount other{"zelpx"};
};

}  // namespace printtest
