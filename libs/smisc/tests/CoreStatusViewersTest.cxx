// The core-status module on a real server core with 3.8 viewers over TCP on
// loopback: the connected users set the icon state of "updateCoreStatus"
// (the desktop's own viewer counts in virtual mode) and the counters of the
// "Info" tree.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "LoopbackListener.h"
#include "RfbTestClient.h"
#include "ScopedParam.h"
#include "StatusNodeText.h"
#include "StillDesktop.h"
#include "TestHost.h"
#include "TestLoop.h"
#include "agent/SDesktop.h"
#include "agent/SServer.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxauth/SSessionWithPerms.h"
#include "rdr/InStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfbsec/SSecTypeFactoryMgr.h"
#include "rfbsec/SSecTypeNone.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "smisc/SFeatureCoreStatus.h"

namespace {

using rfbtest::RfbTestClient;

// The icon state byte of every "updateCoreStatus".
struct IconStates : io::MsgIpc::Reader {
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    const int icon = in.readU8();
    // The body has 12 bytes: after the icon come three more flag bytes and two 32-bit numbers, 3 +
    // 8 = 11. They are consumed so that the message is read to its end.
    in.skip(11);
    got.push_back(icon);
    return true;
  }
  std::vector<int> got;
};

class CoreStatusViewers : public ::testing::Test, public rfbtest::TestLoop {
 protected:
  CoreStatusViewers() : TestLoop(std::chrono::seconds(60)) {
    // Security type None, so that the viewers are users at once.
    auto types = std::make_unique<rfbsec::SSecTypeFactoryMgr>();
    // The factory enters itself in types under number 1, so it has to exist before setSecTypes
    // allows that number. Moving the owning pointer to the server afterwards does not move the
    // object.
    none_ = std::make_unique<rfbsec::SSecTypeNoneFactory>(types.get(), 1,
                                                          &kxauth::SSessionAnonFactory::instance());
    types->setSecTypes({1}, {}, {}, {});
    server.setSecTypeFactoryMgr(std::move(types));
    new smisc::SFeatureCoreStatus(&server);  // owned by the manager
    server.enableAll(true);

  }
  // Closes the viewers before the core they are connected to, then lets the loop deal with what is
  // left. After a complete test this is already done; it matters when an assertion ended the test
  // early.
  ~CoreStatusViewers() override {
    viewers_.clear();
    core_.reset();
    settle();
    uiPeer_.removeReader(&icons_);
    score::setMode(savedMode_);
  }

  // Called once per case, after the mode is set. It needs a uiPeer_ that is closed and has no
  // reader, as the end of each case leaves it.
  void startCore(bool virtualDisplay) {
    core_ = std::make_unique<score::ZelServerCore>(&desktop_, &host_, 0, 0, virtualDisplay);
    int fds[2];
    os::makeSocketPair(fds);
    core_->getUiComms()->attach(new io::FdIo(fds[0]));
    uiPeer_.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    // Added before the features start, so that no update sent while they start lacks a reader.
    uiPeer_.addReader("updateCoreStatus", &icons_);
    core_->startFeatures();
  }

  // A viewer through security type None up to ServerInit.
  void addViewer() {
    int accepted = -1;
    const int fd = listener_.connect(&accepted);
    // Hands the server's end of the connection to the core the way a TCP listener would.
    core_->getIoAcceptor()->ioAccept(io::IoPtr(new io::FdIo(accepted)));
    auto v = std::make_unique<Viewer>(fd, wait());
    RfbTestClient& c = v->client;
    c.readServerVersion();
    c.sendVersion(3, 8);
    const unsigned n = c.u8();
    // The server must offer exactly one type, number 1.
    ASSERT_EQ(c.read(n), std::string(1, char(1)));
    c.write(std::string(1, char(1)));
    ASSERT_EQ(c.u32(), 0u);
    // The shared flag 1 asks the server to keep the other viewers; with 0 the second viewer could
    // cost the first its connection.
    c.sendMsg(rfbtest::Bytes().u8(1).s);
    c.readServerInit();
    // Kept only once the handshake is through. If an assertion above fails, v closes the socket on
    // the way out.
    viewers_.push_back(std::move(v));
  }

  // The icon state the next status update sends.
  int iconNow() {
    // Clears first, so the value returned belongs to this update. If none arrives in time the
    // result is -1, which no case expects.
    icons_.got.clear();
    core_->updateStatus();
    runUntil([&] { return !icons_.got.empty(); });
    return icons_.got.empty() ? -1 : icons_.got.back();
  }
  std::string infoText(const char* path) { return smisc_test::nodeText(*core_->getInfoDb(), path); }

  struct Viewer {
    // fd is declared before client and therefore set first; client is built from the member.
    Viewer(int socketFd, RfbTestClient::Wait wait) : fd(socketFd), client(fd, std::move(wait)) {}
    ~Viewer() { close(fd); }
    int fd;
    RfbTestClient client;
  };

  score::ServerManager server{0, 0};
  std::unique_ptr<rfbsec::SSecTypeNoneFactory> none_;
  svrtest::StillDesktop desktop_{32, 32};
  smisc_test::TestHost host_;
  std::unique_ptr<score::ZelServerCore> core_;
  IconStates icons_;
  io::MsgIpc uiPeer_{nullptr, "UiPeer"};
  std::vector<std::unique_ptr<Viewer>> viewers_;
  rfbtest::LoopbackListener listener_;
  int savedMode_ = score::getMode();
};

TEST_F(CoreStatusViewers, UsersSetTheIconAndTheCounters) {
  struct Case {
    const char* what;
    int mode;
    const char* disableTrayIcon;
    // Indexed by the number of viewers. In virtual mode the first one is the desktop's own, so {0,
    // 0, 1} turns to 1 only at the second, and with "DisableTrayIcon" 1 the icon stays hidden up
    // to that point: {2, 2, 1}.
    std::vector<int> icons;  // with 0, 1 and 2 viewers
  };
  const std::vector<Case> cases = {
      {"user mode", score::kModeUser, "0", {0, 1, 1}},
      {"virtual mode", score::kModeVirtual, "0", {0, 0, 1}},
      {"virtual mode, hidden while alone", score::kModeVirtual, "1", {2, 2, 1}},
      {"always hidden", score::kModeUser, "2", {2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam tray("DisableTrayIcon", c.disableTrayIcon);
    ASSERT_TRUE(tray.ok());
    score::setMode(c.mode);
    startCore(c.mode == score::kModeVirtual);
    for (int users = 0; users <= 2; users++) {
      SCOPED_TRACE(users);
      if (users > 0) addViewer();
      EXPECT_EQ(iconNow(), c.icons[size_t(users)]);
      // The counters take in every viewer, the desktop's own too, so in virtual mode they read 1
      // where the icon still shows nobody. They are read after iconNow because its update is what
      // refreshes them.
      EXPECT_EQ(infoText("Dgn/Server/Conns"), "Users connected: " + std::to_string(users));
      EXPECT_EQ(infoText("Dgn/Server/TotalConns"), "Connection attempts: " + std::to_string(users));
      EXPECT_EQ(infoText("Dgn/Server/SuccConns"),
                "Successful connections: " + std::to_string(users));
    }
    // Each case starts with a new core, whose counters begin at 0, and a new socket pair. The
    // reader is removed because startCore adds it again.
    viewers_.clear();
    core_.reset();
    uiPeer_.removeReader(&icons_);
    uiPeer_.close(false);
  }
}

}  // namespace
