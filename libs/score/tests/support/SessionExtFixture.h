#pragma once

// A real server core of a still desktop: viewers of generation 4 log in
// over TCP on loopback with the None type, each with the user name and
// permission text the test gives it, and speak the session extensions
// themselves; the far end of the core's UI channel is the test's and
// records every message; a recording sink takes the core's audit events;
// the desktop records the input that reaches it.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "TestLoop.h"
#include "UiRecorder.h"
#include "agent/UpdateScheduler.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "rdr/OutStreamV4.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/AuditEventMgr.h"
#include "score/SFeatureManager.h"
#include "score/SModule.h"
#include "score/ZelServerCore.h"
#include "svr/SConn.h"

namespace sessionext {

using rfbtest::Bytes;
using rfbtest::ClientError;
using rfbtest::MsgFields;
using scoretest::UiRecorder;

// The sessions the next logins get.
struct Sessions : kxauth::SSessionNoneFactory {
  kxauth::SSession* create(const char*) override {
    auto* s = new kxauth::SSessionWithPerms();
    s->permissions = kxauth::Permissions(perms.c_str());
    s->name = plat::String(name.c_str());
    return s;
  }
  std::string perms = "d";
  std::string name;
};

inline Sessions& sessions() {
  static Sessions s;
  return s;
}

inline score::SFeatureManager& coreFeatures() {
  static score::SFeatureManager* mgr = [] {
    auto* m = new score::SFeatureManager;
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    static rfbsec::SSecTypeNoneFactory none(types.get(), 1, &sessions());
    types->setSecTypes({1}, {}, {}, {});
    m->setSecTypeFactoryMgr(std::move(types));
    return m;
  }();
  return *mgr;
}

// Audit events as "name" or "name@user".
struct AuditRecorder : score::AuditEventMgr {
  void postAuditEvent(const char* event, svr::SConn* conn, const plat::StrMap& params) override {
    std::string e = event;
    if (conn) e += std::string("@") + (conn->getSession() ? conn->getSession()->name.str() : "?");
    events.push_back(e);
    paramCount += params.size();
  }
  std::vector<std::string> events;
  size_t paramCount = 0;
};

// A still desktop that answers update requests and records the input
// reaching it.
struct InputDesktop : svrtest::StillDesktop {
  InputDesktop() : StillDesktop(64, 48) {}
  void start(agent::SServer* s) override {
    scheduler.setServer(s);
    StillDesktop::start(s);
  }
  void stop() override { scheduler.setServer(nullptr); }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  void keyEvent(uint32_t keysym, bool down) override {
    events++;
    if (!record) return;
    input.push_back("key " + std::to_string(keysym) + (down ? " down" : " up"));
  }
  void pointerEvent(const plat::Point& p, int mask, bool) override {
    events++;
    if (!record) return;
    input.push_back("pointer " + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
                    std::to_string(mask));
  }
  void clientCutText(uint32_t length, const char* text) override {
    input.push_back("cut " + std::string(text, length));
  }
  std::vector<std::string> input;
  // Off: key and pointer events are only counted.
  bool record = true;
  size_t events = 0;
  agent::UpdateScheduler scheduler;
};

// One viewer speaking the extensions itself.
class ExtViewer {
 public:
  struct Ext {
    std::string name;
    std::string body;
  };

  ExtViewer(int s, rfbtest::RfbTestClient::Wait wait) : c(s, std::move(wait)), fd(s) {}

  // Up to ServerInit; the server's extension enablings seen meanwhile are
  // kept in offered.
  // announce: extensions the viewer announces before ClientInit.
  void login(int minor = 1, const std::vector<std::string>& announce = {}) {
    c.readServerVersion();
    c.sendVersion(4, minor);
    const unsigned n = c.u8();
    if (n == 0) throw ClientError("refused: " + c.read(c.u32()));
    if (c.read(n).find('\1') == std::string::npos) throw ClientError("None not offered");
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) throw ClientError("security failed: " + c.read(c.u32()));
    c.framedMode = true;
    for (const std::string& name : announce)
      enable(name);
    c.sendMsg(Bytes().u16(16).u8(1).s);
    for (int i = 0; i < 50; i++) {
      if (handle(c.readFramedMsg()) != 16) continue;
      c.setPixelFormat(c.pf);
      c.setEncodings({0});
      return;
    }
    throw ClientError("no ServerInit");
  }
  // The 3.8 handshake of a viewer that knows no extensions, up to
  // ServerInit; false when the server closed it instead.
  bool loginV3() {
    v3 = true;
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned n = c.u8();
    if (n == 0) throw ClientError("refused: " + c.read(c.u32()));
    if (c.read(n).find('\1') == std::string::npos) throw ClientError("None not offered");
    c.write(std::string(1, '\1'));
    if (c.u32() != 0) throw ClientError("security failed: " + c.read(c.u32()));
    c.sendMsg(Bytes().u8(1).s);
    try {
      c.readServerInit();
    } catch (std::exception&) {
      return false;
    }
    c.setPixelFormat(c.pf);
    c.setEncodings({0});
    return true;
  }
  // Announce or withdraw an extension.
  void enable(const std::string& name, bool on = true) {
    c.sendMsg(Bytes().u16(17).str8(name).u8(on).s);
  }
  void ext(const std::string& name, const std::string& body) {
    c.sendMsg(Bytes().u16(18).str8(name).raw(body).s);
  }
  // Reads until a full update answers a request made now: everything the
  // server sent before has arrived then. A 3.x viewer fails on any message
  // but the classic four, as a real one would lose its place in the stream.
  void sync() {
    c.updateRequest(false, 0, 0, 1, 1);
    if (v3) {
      for (int i = 0; i < 1000; i++) {
        const int type = c.readMessage().type;
        if (type == 0) return;
        if (type > 3) throw ClientError("message type " + std::to_string(type) + " at 3.8");
      }
      throw ClientError("no update");
    }
    // An update is its start (4), the rectangles and its end (5).
    for (int i = 0; i < 1000; i++)
      if (handle(c.readFramedMsg()) == 5) return;
    throw ClientError("no update");
  }
  // The extension messages of name received so far, taken.
  std::vector<std::string> take(const std::string& name) {
    std::vector<std::string> out;
    for (auto it = received.begin(); it != received.end();) {
      if (it->name == name) {
        out.push_back(it->body);
        it = received.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  // The server closed the connection (a close message or the end of the
  // stream), reading what comes before.
  bool closedByServer() {
    try {
      for (int i = 0; i < 1000; i++)
        if (handle(c.readFramedMsg()) == 0x8000) return true;
    } catch (ClientError&) {
      return true;
    }
    return false;
  }

  rfbtest::RfbTestClient c;
  int fd;  // not owned
  std::vector<Ext> received;
  std::vector<std::pair<std::string, bool>> offered;
  std::string closeText;
  bool v3 = false;

 private:
  // The message's type; extension traffic is kept.
  unsigned handle(const std::string& m) {
    MsgFields f(m);
    const unsigned type = f.u16();
    if (type == 17) {
      const std::string name = f.bytes(f.u8());
      offered.push_back({name, f.u8() != 0});
    } else if (type == 18) {
      const std::string name = f.bytes(f.u8());
      received.push_back({name, f.rest()});
    } else if (type == 16) {
      const int w = int(f.u16());
      const int h = int(f.u16());
      c.pf = rfbtest::WirePixelFormat::decode(f.bytes(16));
      c.resizeFramebuffer(w, h);
    } else if (type == 19) {
      closeText = f.bytes(f.u8());
      return 0x8000;
    }
    return type;
  }
};

// The core, the UI channel's far end, the audit sink and the viewers.
struct CoreFixture : rfbtest::TestLoop {
  CoreFixture() : TestLoop(std::chrono::seconds(120)) {
    coreFeatures();
    core = std::make_unique<score::ZelServerCore>(&desktop, nullptr, 0, 0, true);
    core->setAuditEventMgr(&audit);
    int ends[2];
    os::makeSocketPair(ends);
    core->getUiComms()->attach(new io::FdIo(ends[0]));
    uiPeer.addReader(nullptr, &ui);
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(ends[1])));
  }
  ~CoreFixture() {
    removeModules();
    core.reset();
    settle();
    uiPeer.removeReader(&ui);
    for (int fd : fds)
      close(fd);
  }
  // Takes the module and lists it in the core.
  template <class M>
  M* addModule(M* module) {
    modules.emplace_back(module);
    core->addModule(module, true);
    return module;
  }
  void removeModules() {
    while (!modules.empty()) {
      core->addModule(modules.back().get(), false);
      modules.pop_back();
    }
  }
  // A viewer logged in as user with the permission text.
  // A viewer of generation 4 logged in as user with the permission text,
  // announcing the extensions before ClientInit.
  std::unique_ptr<ExtViewer> connect(const std::string& user, const std::string& perms,
                                     int minor = 1, const std::vector<std::string>& announce = {}) {
    auto v = accepted(user, perms);
    v->login(minor, announce);
    return v;
  }
  // The 3.8 viewer that knows no extensions; closeText is set when the
  // server closed it before ServerInit.
  std::unique_ptr<ExtViewer> connectLegacy(const std::string& user, const std::string& perms) {
    auto v = accepted(user, perms);
    if (!v->loginV3()) v->closeText = "closed before ServerInit";
    return v;
  }
  // A viewer socket the core accepted, before the handshake.
  std::unique_ptr<ExtViewer> accepted(const std::string& user, const std::string& perms) {
    sessions().name = user;
    sessions().perms = perms;
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    const int one = 1;
    setsockopt(serverFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    fds.push_back(fd);
    return std::make_unique<ExtViewer>(fd, wait());
  }
  // Closes the viewer's socket and waits until the server let it go.
  void leave(std::unique_ptr<ExtViewer>& v) {
    const int fd = v->fd;
    v.reset();
    std::erase(fds, fd);
    close(fd);
    const size_t before = core->getServer()->connectionCount();
    runUntil([&] { return core->getServer()->connectionCount() < before; });
  }
  void uiSend(const std::string& name, const std::string& body) {
    rdr::OutStreamV4& out = uiPeer.writeMsg(name.c_str());
    out.writeBytes(body.data(), int(body.size()));
    out.endMsg(true);
  }
  // Runs the loop until the UI has count messages of name.
  bool uiWaitFor(const std::string& name, size_t count) {
    return runUntil([&] { return ui.count(name) >= count; });
  }

  InputDesktop desktop;
  std::unique_ptr<score::ZelServerCore> core;
  std::vector<std::unique_ptr<score::SModule>> modules;
  UiRecorder ui;
  io::MsgIpc uiPeer{&ui, "UiPeer"};
  AuditRecorder audit;
  rfbtest::LoopbackListener listener;
  std::vector<int> fds;
};

}  // namespace sessionext
