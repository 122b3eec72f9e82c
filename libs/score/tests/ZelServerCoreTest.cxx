// The server core of one test desktop over TCP on loopback: 3.8 viewers get
// the desktop's pixels and the UI program is told of them as they come and
// go; modules leaving during a broadcast; stop's reasons; the desktop name.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "TestLoop.h"
#include "TestPictures.h"
#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/SSessionWithPerms.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "rdr/InStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/SModule.h"
#include "score/ZelServerCore.h"
#include "svr/SServerRfb.h"

namespace {

using rfbtest::RfbTestClient;

constexpr int kW = 128, kH = 96;

// The process's feature manager with security type None.
score::SFeatureManager& features() {
  static score::SFeatureManager* mgr = [] {
    auto* m = new score::SFeatureManager;
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    static rfbsec::SSecTypeNoneFactory none(types.get(), 1,
                                            &kxauth::SSessionAnonFactory::instance());
    types->setSecTypes({1}, {}, {}, {});
    m->setSecTypeFactoryMgr(std::move(types));
    return m;
  }();
  return *mgr;
}

// The top left corner of a captured screen.
class FrameDesktop : public agent::SDesktop {
 public:
  FrameDesktop() : pb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, kW, kH)) {}
  // The frame at path where it is there, else the photo-like picture.
  bool load(const std::string& path) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = enctest::readPpm(path, &w, &h);
    if (rgb.empty()) {
      w = kW;
      h = kH;
      rgb = rfbtest::pictureRgb(*rfbtest::photoLikePicture(w, h));
    }
    if (w < kW || h < kH) return false;
    int stride = 0;
    uint8_t* data = pb.getPixelsRW(pb.getRect(), &stride);
    for (int y = 0; y < kH; y++)
      for (int x = 0; x < kW; x++) {
        const uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
        uint32_t v = pb.getPF().pixelFromRgb(rfb::Rgb{p[0], p[1], p[2]}, nullptr);
        std::memcpy(data + (size_t(y) * size_t(stride) + size_t(x)) * 4, &v, 4);
      }
    return true;
  }
  void start(agent::SServer* s) override {
    scheduler.setServer(s);
    s->setPixelBuffer(&pb);
  }
  void stop() override { scheduler.setServer(nullptr); }
  void framebufferUpdateRequest() override { scheduler.tryUpdate(); }
  rfb::Rect getDesktopRect() override { return pb.getRect(); }
  void keyEvent(uint32_t, bool) override {}
  void pointerEvent(const plat::Point&, int, bool) override {}
  void clientCutText(uint32_t, const char*) override {}
  std::vector<uint8_t> pixels() {
    int stride = 0;
    const uint8_t* data = pb.getPixelsR(pb.getRect(), &stride);
    std::vector<uint8_t> out;
    for (int y = 0; y < kH; y++)
      out.insert(out.end(), data + size_t(y) * size_t(stride) * 4,
                 data + (size_t(y) * size_t(stride) + kW) * 4);
    return out;
  }
  rfb::ManagedPixelBuffer pb;
  agent::UpdateScheduler scheduler;
};

// The UI program's end: the names of the messages and their last byte.
class TestUi : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd())
      body.push_back(char(in.readU8()));
    std::string entry = name;
    if (entry == "desktopStarted" || entry == "addRemConn")
      entry += body.empty() ? " ?" : (body.back() ? " 1" : " 0");
    got.push_back(entry);
    return true;
  }
  std::vector<std::string> only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& g : got)
      if (g.rfind(prefix, 0) == 0) out.push_back(g);
    return out;
  }
  std::vector<std::string> got;
};

struct Host : score::ZelServerCore::Callback {
  void terminate() override { terminated++; }
  int queryHost() override { return 0; }
  void desktopInUse(bool inUse) override { inUseCalls.push_back(inUse); }
  int terminated = 0;
  std::vector<bool> inUseCalls;
};

// A core with a listening socket whose connections go to getIoAcceptor.
struct Fixture : rfbtest::TestLoop {
  Fixture() : TestLoop(std::chrono::seconds(30)) {
    features();
    core = std::make_unique<score::ZelServerCore>(&desktop, &host, 0, 0, false);
    int fds[2];
    os::makeSocketPair(fds);
    core->getUiComms()->attach(new io::FdIo(fds[0]));
    uiPeer.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    for (const char* n : {"desktopStarted", "addRemConn", "updateFeatures", "setServerExe"})
      uiPeer.addReader(n, &ui);
  }
  ~Fixture() {
    core.reset();
    settle();
    uiPeer.removeReader(&ui);
    for (int fd : clientFds)
      close(fd);
  }
  // The listener's part: accept and hand over.
  int connect() {
    int serverFd = -1;
    const int fd = listener.connect(&serverFd);
    core->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(serverFd)));
    clientFds.push_back(fd);
    return fd;
  }

  FrameDesktop desktop;
  Host host;
  std::unique_ptr<score::ZelServerCore> core;
  TestUi ui;
  io::MsgIpc uiPeer{nullptr, "UiPeer"};
  rfbtest::LoopbackListener listener;
  std::vector<int> clientFds;
};

// Security type None up to the first full update.
struct Viewer {
  explicit Viewer(Fixture& f) : fixture(f), fd(f.connect()), c(fd, f.wait()) {
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned n = c.u8();
    EXPECT_GE(n, 1u);
    const std::string types = c.read(n);
    EXPECT_NE(types.find(char(1)), std::string::npos);
    c.write(std::string(1, char(1)));
    EXPECT_EQ(c.u32(), 0u);
    c.sendMsg(rfbtest::Bytes().u8(1).s);
    si = c.readServerInit();
    c.setPixelFormat(c.pf);
    c.setEncodings({0});
    c.updateRequest(false, 0, 0, kW, kH);
    for (int i = 0; i < 20; i++)
      if (c.readMessage().type == 0) break;
  }
  // Leaving closes the socket.
  ~Viewer() {
    std::erase(fixture.clientFds, fd);
    close(fd);
  }
  Fixture& fixture;
  int fd;
  RfbTestClient c;
  RfbTestClient::ServerInit si;
};

TEST(ZelServerCore, ViewersSeeTheDesktopAndTheUiIsTold) {
  Fixture f;
  ASSERT_TRUE(f.desktop.load(ZEL_SHARED_DIR "/frames/term.ppm"));
  f.core->startFeatures();
  auto first = std::make_unique<Viewer>(f);
  EXPECT_EQ(first->si.width, kW);
  EXPECT_EQ(first->si.height, kH);
  EXPECT_EQ(first->si.name, f.core->desktopName());
  EXPECT_EQ(first->c.fb, f.desktop.pixels());
  EXPECT_TRUE(f.core->isDesktopInUse());
  auto second = std::make_unique<Viewer>(f);
  EXPECT_EQ(second->c.fb, f.desktop.pixels());
  ASSERT_TRUE(f.runUntil([&] { return f.ui.only("addRemConn").size() == 2; }));
  // The second arrival is no new start.
  EXPECT_EQ(f.ui.only("desktopStarted"), std::vector<std::string>{"desktopStarted 1"});
  first.reset();
  ASSERT_TRUE(f.runUntil([&] { return f.ui.only("addRemConn").size() == 3; }));
  EXPECT_EQ(f.ui.only("desktopStarted").size(), 1u);
  second.reset();
  ASSERT_TRUE(f.runUntil([&] { return f.ui.only("desktopStarted").size() == 2; }));
  EXPECT_EQ(f.ui.only("addRemConn"),
            (std::vector<std::string>{"addRemConn 1", "addRemConn 1", "addRemConn 0",
                                      "addRemConn 0"}));
  EXPECT_EQ(f.ui.only("desktopStarted").back(), "desktopStarted 0");
  EXPECT_EQ(f.host.inUseCalls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(f.core->isDesktopInUse());
}

TEST(ZelServerCore, UiConnectingLearnsTheViewersAlreadyThere) {
  Fixture f;
  ASSERT_TRUE(f.desktop.load(ZEL_SHARED_DIR "/frames/term.ppm"));
  f.core->startFeatures();
  Viewer v(f);
  ASSERT_TRUE(f.runUntil([&] { return f.ui.only("addRemConn").size() == 1; }));
  f.ui.got.clear();
  f.core->uiConnected(true);
  ASSERT_TRUE(f.runUntil([&] { return f.ui.only("addRemConn").size() == 1; }));
  const std::vector<std::string> want = {"updateFeatures", "desktopStarted 1", "addRemConn 1"};
  std::vector<std::string> got;
  for (const std::string& g : f.ui.got)
    if (g != "setServerExe") got.push_back(g);
  EXPECT_EQ(got, want);
}

// Records the calls and leaves the list as the test says.
struct LeavingModule : score::SModule {
  LeavingModule(score::SModuleMgr* core, std::vector<std::string>& trace, const char* name)
      : score::SModule(core), trace_(trace), name_(name) {}
  void reload() override {
    trace_.push_back(name_);
    for (score::SModule* m : drop)
      getCore()->addModule(m, false);
    if (fail) throw plat::Exception("reload failed");
  }
  std::vector<std::string>& trace_;
  std::string name_;
  std::vector<score::SModule*> drop;
  bool fail = false;
};

TEST(ZelServerCore, ModulesLeavingDuringABroadcast) {
  struct Case {
    const char* what;
    int dropper;                // the module that removes others
    std::vector<int> dropped;   // the modules it removes
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"itself", 1, {1}, {"a", "b", "c", "d"}},
      {"the next", 1, {2}, {"a", "b", "d"}},
      {"an earlier one", 2, {0}, {"a", "b", "c", "d"}},
      {"itself and the next", 1, {1, 2}, {"a", "b", "d"}},
      {"the last from the first", 0, {3}, {"a", "b", "c"}},
  };
  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> trace;
    std::vector<std::unique_ptr<LeavingModule>> mods;
    for (const char* n : {"a", "b", "c", "d"}) {
      mods.push_back(std::make_unique<LeavingModule>(f.core.get(), trace, n));
      f.core->addModule(mods.back().get(), true);
    }
    for (int d : c.dropped)
      mods[size_t(c.dropper)]->drop.push_back(mods[size_t(d)].get());
    f.core->reload();
    EXPECT_EQ(trace, c.told);
    // A second removal finds nothing.
    for (auto& m : mods) {
      f.core->addModule(m.get(), false);
      f.core->addModule(m.get(), false);
    }
    EXPECT_TRUE(f.core->modules().empty());
  }
}

// A handler that throws ends the broadcast; the modules after it are not
// told, and the core's module list goes on working.
TEST(ZelServerCore, AThrowingHandlerEndsOnlyItsBroadcast) {
  Fixture f;
  std::vector<std::string> trace;
  std::vector<std::unique_ptr<LeavingModule>> mods;
  for (const char* n : {"a", "b", "c"}) {
    mods.push_back(std::make_unique<LeavingModule>(f.core.get(), trace, n));
    f.core->addModule(mods.back().get(), true);
  }
  mods[1]->fail = true;
  EXPECT_THROW(f.core->reload(), plat::Exception);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));
  mods[1]->fail = false;
  // Removing a module while no broadcast runs moves no position.
  f.core->addModule(mods[0].get(), false);
  trace.clear();
  f.core->reload();
  EXPECT_EQ(trace, (std::vector<std::string>{"b", "c"}));
  for (auto& m : mods)
    f.core->addModule(m.get(), false);
}

TEST(ZelServerCore, StopReasons) {
  struct Case {
    int mode;
    const char* reason;
    const char* text;
    int code;
  };
  const std::vector<Case> cases = {
      {score::kModeUser, nullptr, "Kovalt Server stopped", 4},
      {score::kModeService, nullptr, "Kovalt Server stopped", 7},
      {score::kModeUser, "going down", "going down", 4},
  };
  const int saved = score::getMode();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    EXPECT_EQ(f.core->shutdownReason().code(), 7);
    EXPECT_STREQ(f.core->shutdownReason().message(), "Kovalt Server exited");
    score::setMode(c.mode);
    f.core->stop(c.reason);
    score::setMode(saved);
    EXPECT_EQ(f.host.terminated, 1);
    EXPECT_STREQ(f.core->shutdownReason().message(), c.text);
    EXPECT_STREQ(f.core->shutdownReason().type(), "ServerShutdown");
    EXPECT_EQ(f.core->shutdownReason().code(), c.code);
  }
  // Without a host nothing happens.
  features();
  FrameDesktop desktop;
  score::ZelServerCore alone(&desktop, nullptr, 0, 0, false);
  alone.stop(nullptr);
  EXPECT_STREQ(alone.shutdownReason().message(), "Kovalt Server exited");
}

TEST(ZelServerCore, DisplayAndDesktopName) {
  struct Case {
    const char* display;
    std::string host;
    int dpy, screen;
  };
  const std::vector<Case> cases = {
      {":0", "", 0, 0},       {"box:3.1", "box", 3, 1}, {"box::2", "box", 2, 0},
      {":x.y", "", 0, 0},     {"", "", 0, 0},          {":12.", "", 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    std::string host;
    int dpy = -1, screen = -1;
    score::ZelServerCore::parseDisplay(c.display, host, dpy, screen);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(dpy, c.dpy);
    EXPECT_EQ(screen, c.screen);
  }
  const char* old = std::getenv("DISPLAY");
  std::string saved = old ? old : "";
  struct Named {
    const char* display;
    std::string hostName, dpy;
  };
  const std::string me = os::getHostName().str();
  for (const Named& n : std::vector<Named>{{":0", me, ""}, {"box:3.1", "box", ":3.1"},
                                           {":2", me, ":2"}}) {
    SCOPED_TRACE(n.display);
    setenv("DISPLAY", n.display, 1);
    Fixture f;
    EXPECT_EQ(f.core->nameVariables().at("HOSTNAME"), n.hostName);
    EXPECT_EQ(f.core->nameVariables().at("DPY"), n.dpy);
    score::ZelServerCore::desktopParam().setParam("$HOSTNAME-$DPY", plat::kPriorityPreference);
    f.core->configChanged();
    EXPECT_EQ(f.core->getServer()->name(), n.hostName + "-" + n.dpy);
    f.core->setNameVariable("DISPLAYNUM", "9");
    score::ZelServerCore::desktopParam().setParam("${DISPLAYNUM}$$", plat::kPriorityPreference);
    f.core->configChanged();
    EXPECT_STREQ(f.core->getServer()->name(), "9$");
    score::ZelServerCore::desktopParam().unset(plat::kPriorityPreference, false);
  }
  if (old)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
