#pragma once

// Printing end to end in this process: a real server core of a still
// desktop with the print module, a real cupsd of the test's own with the
// stand-in back-end in its ServerBin, viewers that speak the share protocol
// on "Printing" over loopback, and the far end of the UI channel.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FtCoreFixture.h"
#include "PrintFixture.h"
#include "ScopedAccount.h"
#include "Skip.h"
#include "TestCupsd.h"
#include "os/AppInfo.h"
#include "os/RuntimeDir.h"
#include "print/CupsApi.h"
#include "print/svr/SModulePrint.h"
#include "score/DesktopOwner.h"

namespace printtest {

// The security type of the cores here makes sessions granted printing.
inline score::SFeatureManager& printCoreFeatures() {
  static score::SFeatureManager* mgr = [] {
    auto* m = new score::SFeatureManager;
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    static FileSessions sessions;
    sessions.perms = "dr";
    static rfbsec::SSecTypeNoneFactory none(types.get(), 1, &sessions);
    types->setSecTypes({1}, {}, {}, {});
    m->setSecTypeFactoryMgr(std::move(types));
    return m;
  }();
  return *mgr;
}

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
  void installBackend(mode_t mode, uid_t uid) {
    cupsd->installBackend("zel", fileText(ZEL_PRINT_BACKEND), mode, uid, 0);
    std::string form = os::getRuntimeDir("%U").str();
    std::ofstream(cupsd->backendDir() + "/zel.conf") << form << "\n";
    // The path is kept, not copied.
    backendPath = cupsd->backendDir() + "/zel";
    print::setBackendPathForTests(backendPath.c_str());
  }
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

// The core with the print module and the UI channel's far end here.
struct PrintCore : rfbtest::TestLoop {
  PrintCore() : TestLoop(std::chrono::seconds(120)) {
    printCoreFeatures();
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    int ends[2];
    os::makeSocketPair(ends);
    core->getUiComms()->attach(new io::FdIo(ends[0]));
    uiPeer.addReader(nullptr, &ui);
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(ends[1])));
    module = std::make_unique<print::SModulePrint>(core.get());
    core->addModule(module.get(), true);
  }
  ~PrintCore() {
    core->addModule(module.get(), false);
    module.reset();
    core.reset();
    settle();
    uiPeer.removeReader(&ui);
    for (int fd : fds)
      close(fd);
  }
  std::unique_ptr<ShareViewer> connect(int* fdOut = nullptr, bool enable = true) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    const int one = 1;
    setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    fds.push_back(fd);
    if (fdOut) *fdOut = fd;
    auto v = std::make_unique<ShareViewer>(fd, wait());
    v->ext = "Printing";
    v->login();
    if (enable) v->enable();
    return v;
  }
  void leave(std::unique_ptr<ShareViewer>& v, int fd) {
    v.reset();
    std::erase(fds, fd);
    close(fd);
  }
  print::SPrintConnMgr* mgr() { return module->connectionManager(); }
  // Waits for the queue count.
  bool queues(size_t n) {
    return runUntil(
        [&] { return mgr() && mgr()->queueCount() == n && mgr()->pendingCount() == 0; });
  }

  Desktop desktop{64, 48};
  std::unique_ptr<score::ZelServerCore> core;
  std::unique_ptr<print::SModulePrint> module;
  UiRecorder ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
  rfbtest::LoopbackListener listener;
  std::vector<int> fds;
};

}  // namespace printtest
