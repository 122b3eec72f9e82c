#pragma once

// A real server core of a still desktop and the far end of its UI channel:
// viewers of generation 4 log in over TCP on loopback with the None type
// and speak the share protocol themselves; the test's end of the UI channel
// records every message. The modules are the test's.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FtTcpFixture.h"
#include "UiRecorder.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "score/SFeatureManager.h"
#include "score/ZelServerCore.h"

namespace fttest {

// The process's feature manager, its None type making sessions with the
// permissions of its first caller.
inline score::SFeatureManager& coreFeatures(const char* perms = "dt") {
  static score::SFeatureManager* mgr = [perms] {
    auto* m = new score::SFeatureManager;
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    static FileSessions sessions;
    sessions.perms = perms;
    static rfbsec::SSecTypeNoneFactory none(types.get(), 1, &sessions);
    types->setSecTypes({1}, {}, {}, {});
    m->setSecTypeFactoryMgr(std::move(types));
    return m;
  }();
  return *mgr;
}

using scoretest::UiRecorder;

struct CoreRig : rfbtest::TestLoop {
  // perms: what the sessions may do (see coreFeatures). uiEndHere: the test
  // reads the UI channel; else its far end is left in childUiFd for a UI
  // program of the test's.
  explicit CoreRig(const char* perms, bool uiEndHere = true) : TestLoop(std::chrono::seconds(120)) {
    coreFeatures(perms);
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    int ends[2];
    os::makeSocketPair(ends);
    core->getUiComms()->attach(new io::FdIo(ends[0]));
    uiPeer.addReader(nullptr, &ui);
    if (uiEndHere) {
      uiPeer.ioAccept(io::IoPtr(new io::FdIo(ends[1])));
      uiFd = ends[1];
    } else {
      childUiFd = ends[1];
    }
  }
  // The test's modules are gone before this runs.
  ~CoreRig() {
    core.reset();
    settle();
    uiPeer.removeReader(&ui);
    for (int fd : fds)
      close(fd);
    if (childUiFd >= 0) close(childUiFd);
  }
  // A viewer logged in, announcing ext when given and then enabling it when
  // enable says so; fdOut: its socket, for leave.
  std::unique_ptr<ShareViewer> connect(int* fdOut = nullptr, const char* ext = nullptr,
                                       bool enable = false) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    const int one = 1;
    setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    fds.push_back(fd);
    if (fdOut) *fdOut = fd;
    auto v = std::make_unique<ShareViewer>(fd, wait());
    if (ext) v->ext = ext;
    v->login();
    if (enable) v->enable();
    return v;
  }
  void leave(std::unique_ptr<ShareViewer>& v, int fd) {
    v.reset();
    std::erase(fds, fd);
    close(fd);
  }

  Desktop desktop{64, 48};
  std::unique_ptr<score::ZelServerCore> core;
  UiRecorder ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
  rfbtest::LoopbackListener listener;
  std::vector<int> fds;
  int uiFd = -1;  // the UI end's socket, for raw writes
  int childUiFd = -1;
};

}  // namespace fttest
