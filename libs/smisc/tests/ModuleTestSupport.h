#pragma once

// A real server core of one small test desktop, reached by 3.8 viewers over
// TCP on loopback with security type None. The sessions None makes are set
// by the test (name, label, guest flag, permissions); connections may carry
// flags; the core's UI channel is a socket pair whose far end the test reads.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/LogDest.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/SFeatureManager.h"
#include "score/ZelServerCore.h"
#include "svr/ConnNotifier.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace smisc_test {

// What the next None session holds.
struct SessionSpec {
  std::string name;
  std::string label;
  bool guest = false;
  std::string perms = "d";
};

inline SessionSpec& nextSession() {
  static SessionSpec s;
  return s;
}

class TestSessions : public kxauth::SSessionNoneFactory {
 public:
  kxauth::SSession* create(const char*) override {
    auto* s = new kxauth::SSessionWithPerms();
    const SessionSpec& spec = nextSession();
    s->name = plat::String(spec.name.c_str());
    if (!spec.label.empty()) s->role = plat::String(spec.label.c_str());
    s->guest = spec.guest;
    s->permissions.parse(spec.perms.c_str());
    return s;
  }
};

// The process's feature manager with security type None.
inline score::SFeatureManager& features() {
  static score::SFeatureManager* mgr = [] {
    auto* m = new score::SFeatureManager;
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    static TestSessions sessions;
    static rfbsec::SSecTypeNoneFactory none(types.get(), 1, &sessions);
    types->setSecTypes({1}, {}, {}, {});
    m->setSecTypeFactoryMgr(std::move(types));
    return m;
  }();
  return *mgr;
}

using LogCapture = plattest::LogCapture;

// A black desktop that records the input reaching it.
class InputDesktop : public agent::SDesktop {
 public:
  static constexpr int kW = 64, kH = 48;
  InputDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) {}
  void start(agent::SServer* s) override { s->setPixelBuffer(&pb); }
  void stop() override {}
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t keysym, bool down) override {
    got.push_back("key " + std::to_string(keysym) + (down ? " down" : " up"));
  }
  void pointerEvent(const plat::Point& p, int mask, bool) override {
    got.push_back("pointer " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                  std::to_string(mask));
  }
  void clientCutText(uint32_t length, const char* text) override {
    got.push_back("cut " + std::string(text, length));
  }
  rfb::ManagedPixelBuffer pb;
  std::vector<std::string> got;
};

// The UI program's end of the core's UI channel: every message with its
// body, and whether the channel closed.
class UiRecorder : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    got.push_back({name, body});
    return true;
  }
  void closed(io::MsgIpc*) override { closes++; }
  std::vector<std::pair<std::string, std::string>> named(const std::string& name) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& g : got)
      if (g.first == name) out.push_back(g);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> got;
  int closes = 0;
};

struct Closed {
  std::string type;
  int code = 0;
};

// A core with a listening socket whose connections go to its acceptor, and
// the far end of its UI channel.
struct CoreFixture : rfbtest::TestLoop, svr::ConnNotifier::Callback {
  CoreFixture() : TestLoop(std::chrono::seconds(30)) {
    features();
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    core->getServer()->addConnObserver(this);
    int fds[2];
    os::makeSocketPair(fds);
    core->getUiComms()->attach(new io::FdIo(fds[0]));
    uiPeer.addReader(nullptr, &ui);
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    uiFd = fds[1];
  }
  ~CoreFixture() override {
    if (core) core->getServer()->removeConnObserver(this);
    core.reset();
    settle();
    uiPeer.removeReader(&ui);
    for (int fd : clientFds)
      close(fd);
  }
  void connRemoved(svr::SConn& conn, int) override {
    const rfb::ConnClose& r = conn.getCloseReason();
    closes.push_back({r.type() ? r.type() : "", r.code()});
  }
  // The listener's part: accept, flag and hand over.
  int connect(const std::vector<std::string>& flags = {}) {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    auto* io = new io::FdIo(serverFd);
    for (const std::string& f : flags)
      io->addFlag(f.c_str());
    core->getIoAcceptor()->ioAccept(io::IoPtr(io));
    clientFds.push_back(fd);
    return fd;
  }

  InputDesktop desktop;
  std::unique_ptr<score::ZelServerCore> core;
  UiRecorder ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
  int uiFd = -1;  // the UI end's socket, for raw writes
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
  std::vector<Closed> closes;
};

// A 3.8 viewer with security type None.
struct Viewer {
  Viewer(CoreFixture& f, const std::vector<std::string>& flags = {})
      : fixture(f), fd(f.connect(flags)), c(fd, f.wait()) {}
  ~Viewer() { leave(); }
  // Up to the choice of None; the server then queries.
  void chooseNone() {
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned n = c.u8();
    c.read(n);
    c.write(std::string(1, char(1)));
  }
  // The security result: empty when accepted, else the reason given.
  // "closed" when the server closed without a reason.
  std::string result() {
    uint32_t r;
    try {
      r = c.u32();
    } catch (rfbtest::ClientError&) {
      return "closed";
    }
    if (r == 0) return "";
    const uint32_t len = c.u32();
    return c.read(len);
  }
  // Accepted: ClientInit and ServerInit.
  void init() {
    c.sendMsg(rfbtest::Bytes().u8(1).s);
    c.readServerInit();
  }
  void leave() {
    if (fd < 0) return;
    std::erase(fixture.clientFds, fd);
    close(fd);
    fd = -1;
  }

  CoreFixture& fixture;
  int fd;
  rfbtest::RfbTestClient c;
};

}  // namespace smisc_test
