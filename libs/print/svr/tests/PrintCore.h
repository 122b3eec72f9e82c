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

// The UI program's end of the UI channel.
class UiRecorder : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back({name, body});
    return true;
  }
  void closed(io::MsgIpc*) override {}
  std::vector<std::string> bodies(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& g : got)
      if (g.first == name) out.push_back(g.second);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> got;
};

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
    // The print service's administrator answers on this loop: what it has
    // under way must end before the loop goes.
    runUntil([&] { return module->idle(); });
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
