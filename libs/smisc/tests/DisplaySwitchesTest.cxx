// The display switches on a real server core over TCP on loopback with
// generation-4 test viewers: who may resize the desktop and what the
// agent and the virtual display are asked; generation 6 on and off;
// -geometry and the agent's display-mode reports; the multi-surface and
// monitor-selection extensions.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "HexRecorder.h"
#include "LogTestUtil.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "StillDesktop.h"
#include "TestHost.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "io/CtrlComms.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/SConnection.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/DisplayHooks.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/DisplaySwitches.h"
#include "smisc/DynamicResolution.h"
#include "svr/SConn.h"
#include "svr/SMonitorSelect.h"
#include "svr/SServerRfb.h"

namespace {

using rfbtest::Bytes;
using rfbtest::RfbTestClient;

constexpr int kW = 64, kH = 48;

// Sessions whose permissions the test chooses, one text per viewer in
// arrival order ("kps" when none is queued).
class PermSessions : public kxauth::SSessionNoneFactory {
 public:
  kxauth::SSession* create(const char*) override {
    auto* s = new kxauth::SSessionWithPerms;
    std::string text = "kps";
    if (!next.empty()) {
      text = next.front();
      next.pop_front();
    }
    s->permissions.parse(text.c_str());
    return s;
  }
  std::deque<std::string> next;
};

// What the own display's hook was asked.
std::vector<std::string> gResizes;
int recordResize(int screen, int w, int h) {
  gResizes.push_back(std::to_string(screen) + ":" + std::to_string(w) + "x" + std::to_string(h));
  return 0;
}

// The capture agent's end of the agent channel: the names and bodies it got.
using TestAgent = smisc_test::HexRecorder;

// A server manager with security type None and the chosen sessions, a
// core of a still desktop, a listening socket and, when asked, an agent
// channel over a socket pair.
struct Fixture : rfbtest::TestLoop {
  explicit Fixture(int mode = score::kModeVirtual, bool withAgent = false)
      : TestLoop(std::chrono::seconds(30)) {
    score::setMode(mode);
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    none = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1, &sessions);
    types->setSecTypes({1}, {}, {}, {});
    manager.setSecTypeFactoryMgr(std::move(types));
    if (withAgent) {
      int fds[2];
      os::makeSocketPair(fds);
      agentChannel.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
      agentPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
      agentPeer.addReader("setDisplayMode", &agent);
      agentPeer.addReader("checkDisplayModesReply", &agent);
    }
    gResizes.clear();
  }
  ~Fixture() {
    stopCore();
    agentPeer.removeReader(&agent);
    for (int fd : clientFds)
      close(fd);
    score::dynamicResolutionHook = nullptr;
    score::setMode(score::kModeUser);
  }
  // The features must exist and be enabled before this.
  void startCore(bool ownDisplay = true) {
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, 0, 3, true);
    core->setOwnDisplay(ownDisplay);
    if (agentChannel.getIo()) core->setAgentChannel(&agentChannel);
    core->startFeatures();
  }
  void stopCore() {
    if (!core) return;
    manager.coreStarted(core.get(), false);
    core.reset();
    settle();
  }
  template <class F>
  F* feature() {
    auto* f = new F(&manager);
    f->setEnabled(true);
    return f;
  }
  int connect() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    clientFds.push_back(fd);
    return fd;
  }

  PermSessions sessions;
  score::ServerManager manager{0, 3};
  // Registered with the manager's table: goes first.
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none;
  svrtest::StillDesktop desktop{kW, kH};
  smisc_test::TestHost host;
  io::MsgIpc agentChannel{nullptr, "Agent"};
  TestAgent agent;
  io::MsgIpc agentPeer{nullptr, "AgentPeer"};
  std::unique_ptr<score::ZelServerCore> core;
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
};

// A generation-4 viewer with security type None, through ServerInit.
struct Viewer {
  explicit Viewer(Fixture& f) : fixture(f), fd(f.connect()), c(fd, f.wait()) {
    c.readServerVersion();
    c.sendVersion(4, 1);
    const unsigned n = c.u8();
    EXPECT_GE(n, 1u);
    c.read(n);
    c.write(std::string(1, char(1)));
    EXPECT_EQ(c.u32(), 0u);
    c.framedMode = true;
    c.sendMsg(Bytes().u16(16).u8(1).s);
    // The extensions are announced, and may send, before ServerInit.
    for (int i = 0; i < 50; i++) {
      const std::string frame = c.readFramedMsg();
      rfbtest::MsgFields m(frame);
      const unsigned type = m.u16();
      if (type == 16) break;
      const std::string name = m.bytes(m.u8());
      if (type == 17 && m.u8()) announced.push_back(name);
      if (type == 18 && name == "DynamicResolution") early.push_back(int(m.u8()));
    }
  }
  ~Viewer() { leave(); }
  void leave() {
    if (fd < 0) return;
    std::erase(fixture.clientFds, fd);
    close(fd);
    fd = -1;
  }
  // The next "DynamicResolution" state; extension announcements on the way
  // are collected.
  int nextState() {
    if (!early.empty()) {
      const int state = early.front();
      early.pop_front();
      return state;
    }
    for (int i = 0; i < 50; i++) {
      RfbTestClient::Message m = c.readMessage();
      if (m.type == 17 && m.enabled) announced.push_back(m.extName);
      if (m.type == 18 && m.extName == "DynamicResolution") {
        if (m.text.size() != 1) return -1;
        return uint8_t(m.text[0]);
      }
      if (m.type == 19) {
        closeText = m.text;
        return -2;
      }
    }
    return -3;
  }
  void requestSize(uint32_t w, uint32_t h) {
    c.write(Bytes::framed(Bytes().u16(18).str8("DynamicResolution").u32(w).u32(h).s));
  }
  // Reads until the server closes; the close text when one came.
  std::string closedWith() {
    try {
      for (int i = 0; i < 50; i++) {
        RfbTestClient::Message m = c.readMessage();
        if (m.type == 19) return m.text;
      }
    } catch (rfbtest::ClientError&) {
      return "(closed)";
    }
    return "(open)";
  }
  bool hasAnnounced(const std::string& name) const {
    for (const std::string& a : announced)
      if (a == name) return true;
    return false;
  }
  Fixture& fixture;
  int fd;
  RfbTestClient c;
  std::vector<std::string> announced;
  std::deque<int> early;  // states sent before ServerInit
  std::string closeText;
};

// A few passes of the loop, for requests that must not have an effect.
void pump(Fixture& f) {
  for (int i = 0; i < 10; i++)
    f.loop.processEvents(5);
}

TEST(DynamicResolution, ControlPassesToTheNextViewerThatMayUseInput) {
  // Permissions of three viewers in arrival order and the state each gets
  // at first; then the first leaves and the one that takes over gets 1.
  struct Case {
    const char* name;
    std::vector<std::string> perms;
    std::vector<int> first;
    int takesOver;  // index, or -1: nobody is told
  };
  const Case cases[] = {
      {"full viewers", {"kps", "kps", "kps"}, {1, 0, 0}, 1},
      {"view-only first", {"s", "kps", "kps"}, {0, 1, 0}, -1},
      {"pointer-only second", {"ks", "ps", "s"}, {1, 0, 0}, 1},
      {"view-only others", {"kps", "s", "s"}, {1, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.feature<smisc::SFeatureDynamicResolution>();
    score::dynamicResolutionHook = recordResize;
    f.startCore();
    for (const std::string& p : c.perms)
      f.sessions.next.push_back(p);
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (size_t i = 0; i < c.perms.size(); i++) {
      viewers.push_back(std::make_unique<Viewer>(f));
      EXPECT_EQ(viewers.back()->nextState(), c.first[i]) << "viewer " << i;
    }
    viewers[0]->leave();
    if (c.takesOver >= 0) {
      EXPECT_EQ(viewers[size_t(c.takesOver)]->nextState(), 1);
      // Only the new controller's request resizes.
      viewers[2]->requestSize(100, 50);
      viewers[size_t(c.takesOver)]->requestSize(200, 100);
      ASSERT_TRUE(f.runUntil([] { return !gResizes.empty(); }));
      pump(f);
      EXPECT_EQ(gResizes, std::vector<std::string>{"3:200x100"});
    }
  }
}

TEST(DynamicResolution, ViewOnlyRequestsAreIgnored) {
  Fixture f;
  f.feature<smisc::SFeatureDynamicResolution>();
  score::dynamicResolutionHook = recordResize;
  f.startCore();
  f.sessions.next = {"s", "kps"};
  Viewer viewOnly(f);
  EXPECT_EQ(viewOnly.nextState(), 0);
  Viewer full(f);
  EXPECT_EQ(full.nextState(), 1);
  viewOnly.requestSize(300, 200);
  full.requestSize(640, 480);
  ASSERT_TRUE(f.runUntil([] { return !gResizes.empty(); }));
  pump(f);
  EXPECT_EQ(gResizes, std::vector<std::string>{"3:640x480"});
}

TEST(DynamicResolution, PermissionChangesMoveControl) {
  Fixture f;
  f.feature<smisc::SFeatureDynamicResolution>();
  f.startCore();
  f.sessions.next = {"s", "kps"};
  Viewer older(f), newer(f);
  EXPECT_EQ(older.nextState(), 0);
  EXPECT_EQ(newer.nextState(), 1);
  // Input granted to the older viewer: it controls, the newer one is told.
  // The older viewer's session is the one without input.
  kxauth::SSessionWithPerms* session = nullptr;
  for (svr::SConn* c : f.core->getServer()->getAuthenticatedConns()) {
    auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(c->getSession());
    if (s && !s->permissions.allowsInput()) session = s;
  }
  ASSERT_NE(session, nullptr);
  session->setPermissions(kxauth::Permissions("kps"));
  EXPECT_EQ(newer.nextState(), 0);
  EXPECT_EQ(older.nextState(), 1);
  // And taken away again: control goes back.
  session->setPermissions(kxauth::Permissions("s"));
  EXPECT_EQ(older.nextState(), 0);
  EXPECT_EQ(newer.nextState(), 1);
}

TEST(DynamicResolution, SizesOutOfRangeCloseTheConnection) {
  struct Case {
    uint32_t w, h;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {32767, 32767, nullptr},
      {1, 1, nullptr},
      {32768, 100, "Width 32768 is unsupported"},
      {0, 100, "Width 0 is unsupported"},
      {100, 32768, "Height 32768 is unsupported"},
      {100, 0, "Height 0 is unsupported"},
      {0xffffffffu, 1, "Width -1 is unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Fixture f;
    f.feature<smisc::SFeatureDynamicResolution>();
    score::dynamicResolutionHook = recordResize;
    f.startCore();
    CaptureDest log;
    for (plat::LogSrc* s = plat::LogSrc::first(); s; s = s->nextSrc())
      s->setDestLevel(&log, 100);
    Viewer v(f);
    EXPECT_EQ(v.nextState(), 1);
    v.requestSize(c.w, c.h);
    if (!c.error) {
      ASSERT_TRUE(f.runUntil([] { return !gResizes.empty(); }));
      EXPECT_EQ(gResizes[0], "3:" + std::to_string(c.w) + "x" + std::to_string(c.h));
      continue;
    }
    EXPECT_EQ(v.closedWith(), "(closed)");
    // The connection is closed with the reason.
    bool logged = false;
    for (const std::string& line : log.texts())
      if (line.find(c.error) != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(gResizes.empty());
    plat::LogSrc::forgetDest(&log);
  }
}

TEST(DynamicResolution, StateIsSentAgainWhenTheParameterChanges) {
  Fixture f;
  f.feature<smisc::SFeatureDynamicResolution>();
  f.startCore();
  Viewer a(f), b(f);
  EXPECT_EQ(a.nextState(), 1);
  EXPECT_EQ(b.nextState(), 0);
  smisc::allowDynamicResolutionParam().setParam("0", plat::kPriorityPreference);
  EXPECT_EQ(a.nextState(), 0);
  EXPECT_EQ(b.nextState(), 0);
  smisc::allowDynamicResolutionParam().setParam("1", plat::kPriorityPreference);
  EXPECT_EQ(a.nextState(), 1);
  EXPECT_EQ(b.nextState(), 0);
  smisc::allowDynamicResolutionParam().unsetAll(false);
}

TEST(DynamicResolution, AgentGetsThePlaceholderAndTheMode) {
  Fixture f(score::kModeVirtual, true);
  f.feature<smisc::SFeatureDynamicResolution>();
  score::dynamicResolutionHook = recordResize;
  // Not the own display: the hook stays unused.
  f.startCore(false);
  Viewer v(f);
  EXPECT_EQ(v.nextState(), 1);
  v.requestSize(320, 200);
  ASSERT_TRUE(f.runUntil([&] { return !f.agent.got.empty(); }));
  EXPECT_EQ(f.agent.got[0], "setDisplayMode 00000140000000c8");
  rfb::PixelBuffer* pb = f.core->getServer()->pixelBuffer();
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->getRect().width(), 320);
  EXPECT_EQ(pb->getRect().height(), 200);
  EXPECT_TRUE(gResizes.empty());
}

TEST(DynamicResolution, OnlyInVirtualMode) {
  const struct {
    int mode;
    bool enabled;
  } cases[] = {
      {score::kModeVirtual, true}, {score::kModeUser, false}, {score::kModeService, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Fixture f(c.mode);
    auto* feature = f.feature<smisc::SFeatureDynamicResolution>();
    EXPECT_EQ(feature->isEnabled(), c.enabled);
  }
}

// Generations registered now (asking to remove one that never exists
// changes nothing).
int registeredGenerations() {
  return rfb::SConnection::registerProtoFactory(99, nullptr);
}

TEST(Rfb6, InstallsAndRemovesGeneration6) {
  Fixture f;
  auto* rfb6 = f.feature<smisc::SFeatureRfb6>();
  // A core's RFB server installs the generations it was built with; the
  // feature's choice holds after that.
  f.startCore();
  const int with = registeredGenerations();
  rfb6->setEnabled(false);
  EXPECT_EQ(registeredGenerations(), with - 1);
  rfb6->setEnabled(true);
  EXPECT_EQ(registeredGenerations(), with);
  f.stopCore();
  rfb6->setEnabled(false);
  f.startCore();
  EXPECT_EQ(registeredGenerations(), with - 1);
}

TEST(DisplayMode, GeometryArgument) {
  struct Case {
    int mode;
    std::vector<const char*> args;
    bool consumed;
    const char* error;  // type of the exception, or null
    uint32_t w, h;
  };
  const Case cases[] = {
      {score::kModeVirtual, {"-geometry", "800x600"}, true, nullptr, 800, 600},
      {score::kModeVirtual, {"-GEOMETRY", "1024,768"}, true, nullptr, 1024, 768},
      {score::kModeVirtual, {"-geometry"}, false, "BadCmdLineArg", 0, 0},
      {score::kModeVirtual, {"-geometry", "800"}, false, "BadCmdLineArg", 0, 0},
      {score::kModeVirtual, {"-geometry", "800xabc"}, false, "BadCmdLineArg", 0, 0},
      {score::kModeVirtual, {"-geometry", "-5x10"}, false, "BadCmdLineArg", 0, 0},
      {score::kModeVirtual, {"-geometry", "99999999999x1"}, false, "BadCmdLineArg", 0, 0},
      {score::kModeUser, {"-geometry", "800x600"}, false, nullptr, 0, 0},
      {score::kModeVirtual, {"-geometryx", "800x600"}, false, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]) + " " + (c.args.size() > 1 ? c.args[1] : ""));
    Fixture f(c.mode);
    auto* dm = f.feature<smisc::SFeatureDisplayMode>();
    std::vector<const char*> argv = c.args;
    argv.push_back(nullptr);
    score::ArgCursor cursor = argv.data();
    std::string type;
    bool consumed = false;
    try {
      consumed = dm->processArg(cursor);
    } catch (plat::Exception& e) {
      type = e.type();
      EXPECT_NE(std::string(e.message()).find("-geometry"), std::string::npos) << e.message();
    }
    EXPECT_EQ(type, c.error ? c.error : "");
    EXPECT_EQ(consumed, c.consumed);
    if (consumed) {
      EXPECT_EQ(cursor, argv.data() + 1);
    }
    EXPECT_EQ(dm->width(), c.w);
    EXPECT_EQ(dm->height(), c.h);
  }
}

// "checkDisplayModes" on a control connection of the core.
int checkDisplayModes(Fixture& f, io::MsgIpc& ctrlPeer, TestAgent& replies) {
  const size_t before = replies.got.size();
  ctrlPeer.writeMsg("checkDisplayModes").endMsg(true);
  if (!f.runUntil([&] { return replies.got.size() > before; })) return -1;
  const std::string& r = replies.got.back();
  return r == "checkDisplayModesReply 01" ? 1 : r == "checkDisplayModesReply 00" ? 0 : -2;
}

TEST(DisplayMode, PendingSizeIsSentOnceWhenTheAgentCanChangeModes) {
  // The agent's "displayModesSupported" values in order, what it receives
  // and the flag "checkDisplayModes" reports after each.
  struct Case {
    const char* name;
    std::vector<int> supported;
    std::vector<int> flags;
    size_t sent;
  };
  const Case cases[] = {
      {"supported", {1, 1}, {1, 1}, 1},
      {"unsupported keeps the size", {0, 1}, {1, 1}, 1},
      {"never supported", {0, 0}, {1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(score::kModeVirtual, true);
    auto* dm = f.feature<smisc::SFeatureDisplayMode>();
    const char* argv[] = {"-geometry", "800x600", nullptr};
    score::ArgCursor cursor = argv;
    ASSERT_TRUE(dm->processArg(cursor));
    f.startCore();
    int fds[2];
    os::makeSocketPair(fds);
    f.core->getCtrlComms()->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    TestAgent replies;
    io::MsgIpc ctrlPeer{nullptr, "CtrlPeer"};
    ctrlPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    ctrlPeer.addReader("checkDisplayModesReply", &replies);
    for (size_t i = 0; i < c.supported.size(); i++) {
      rdr::OutStreamV4& os = f.agentPeer.writeMsg("displayModesSupported");
      os.writeU8(uint8_t(c.supported[i]));
      os.endMsg(true);
      // The two channels are read independently.
      pump(f);
      EXPECT_EQ(checkDisplayModes(f, ctrlPeer, replies), c.flags[i]) << i;
    }
    EXPECT_EQ(f.agent.got.size(), c.sent);
    if (c.sent) {
      EXPECT_EQ(f.agent.got[0], "setDisplayMode 0000032000000258");
    }
    ctrlPeer.removeReader(&replies);
  }
}

TEST(DisplayMode, RandRWaitsForTheAgentsModes) {
  static plat::StringParameter randr("RandR", "test stand-in of the virtual display's", "");
  randr.setParam("1024x768,800x600", plat::kPriorityPreference);
  Fixture f(score::kModeVirtual, true);
  f.feature<smisc::SFeatureDisplayMode>();
  f.startCore();
  int fds[2];
  os::makeSocketPair(fds);
  f.core->getCtrlComms()->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  TestAgent replies;
  io::MsgIpc ctrlPeer{nullptr, "CtrlPeer"};
  ctrlPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  ctrlPeer.addReader("checkDisplayModesReply", &replies);
  EXPECT_EQ(checkDisplayModes(f, ctrlPeer, replies), 0);
  f.agentPeer.writeMsg("displayModesUpdated").endMsg(true);
  pump(f);
  EXPECT_EQ(checkDisplayModes(f, ctrlPeer, replies), 1);
  ctrlPeer.removeReader(&replies);
  randr.unsetAll(false);
}

TEST(MultiSurface, ViewersSeeTheExtensionsAnnounced) {
  // MonitorSelect works only over an agent channel.
  for (bool withAgent : {false, true}) {
    SCOPED_TRACE(withAgent);
    Fixture f(score::kModeVirtual, withAgent);
    f.feature<smisc::FeatureMultiSurface>();
    f.feature<smisc::FeatureMonitorSelect>();
    f.feature<smisc::SFeatureDynamicResolution>();
    f.startCore();
    Viewer v(f);
    EXPECT_EQ(v.nextState(), 1);
    EXPECT_TRUE(v.hasAnnounced("MultiSurface"));
    EXPECT_EQ(v.hasAnnounced("MonitorSelect"), withAgent);
  }
}

TEST(MonitorSelect, InputPermissionsMaySelect) {
  Fixture f(score::kModeVirtual, true);
  auto* feature = f.feature<smisc::FeatureMonitorSelect>();
  f.startCore();
  auto* module = dynamic_cast<smisc::SModuleMonitorSelect*>(feature->findModule(f.core.get()));
  ASSERT_NE(module, nullptr);
  ASSERT_NE(module->selection(), nullptr);
  const struct {
    const char* perms;
    bool allowed;
  } cases[] = {{"k", true}, {"p", true}, {"kps", true}, {"s", false}, {"", false}, {"st", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.perms);
    EXPECT_EQ(module->allowed(kxauth::Permissions(c.perms)), c.allowed);
  }
}

}  // namespace
