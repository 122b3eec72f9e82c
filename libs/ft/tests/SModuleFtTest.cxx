// The file-transfer module on a real server core: what it tells the UI
// program as ShareFiles and the viewers change, what the viewers are
// offered, and the connection to the file window the UI program announces.

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FtCoreFixture.h"
#include "LogCapture.h"
#include "ProxyFixture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "ft/SFeatureFileTransfer.h"
#include "score/DesktopOwner.h"

namespace fttest {
namespace {

using zeltest::ScopedParam;

// The viewer's next EnableExtension for "FileTransfer", skipping the rest.
bool nextFileTransferAnnouncement(ShareViewer& v) {
  for (;;) {
    const RfbTestClient::Message m = v.c.readMessage();
    if (m.type == 17 && m.extName == "FileTransfer") return m.enabled;
  }
}

TEST(SModuleFt, FileTransferUiFollowsShareFilesAndTheViewers) {
  struct Case {
    const char* shareFiles;
    std::vector<std::string> states;  // after the status update, a login, the logout
    bool offered;
  };
  const Case cases[] = {
      {"1", {"10", "11", "10"}, true},
      {"0", {"00", "00", "00"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shareFiles);
    ScopedParam share("ShareFiles", c.shareFiles);
    ASSERT_TRUE(share.ok());
    CoreFixture f;
    f.core->updateStatus();
    ASSERT_TRUE(f.runUntil([&] { return f.ftUiCount() >= 1; }));
    int fd = -1;
    auto v = f.connect(&fd);
    EXPECT_EQ(v->serverOffers, c.offered);
    ASSERT_TRUE(f.runUntil([&] { return f.ftUiCount() >= 2; }));
    f.leave(v, fd);
    ASSERT_TRUE(f.runUntil([&] { return f.ftUiCount() >= 3; }));
    f.runFor(50);
    EXPECT_EQ(ftUiStates(f.ui), c.states);
    EXPECT_EQ(f.ui.closes, 0);
  }
}

TEST(SModuleFt, ShareFilesTurnedOffWithdrawsTheExtensionAtTheNextUpdate) {
  CoreFixture f;
  f.core->updateStatus();
  auto v = f.connect();
  ASSERT_TRUE(v->serverOffers);
  v->enable();
  {
    ScopedParam off("ShareFiles", "0");
    // Nothing changes until the core next updates its status.
    f.runFor(50);
    const size_t before = f.ftUiCount();
    f.core->updateStatus();
    EXPECT_FALSE(nextFileTransferAnnouncement(*v));
    ASSERT_TRUE(f.runUntil([&] { return f.ftUiCount() > before; }));
    EXPECT_EQ(ftUiStates(f.ui).back(), "00");
  }
  f.core->updateStatus();
  EXPECT_TRUE(nextFileTransferAnnouncement(*v));
  ASSERT_TRUE(f.runUntil([&] { return ftUiStates(f.ui).back() == "11"; }));
}

TEST(SModuleFt, DestroyingTheModuleWithdrawsAndTellsTheUi) {
  CoreFixture f;
  f.core->updateStatus();
  auto v = f.connect();
  ASSERT_TRUE(v->serverOffers);
  f.removeModule();
  EXPECT_FALSE(nextFileTransferAnnouncement(*v));
  ASSERT_TRUE(
      f.runUntil([&] { return !ftUiStates(f.ui).empty() && ftUiStates(f.ui).back() == "00"; }));
}

TEST(SModuleFt, TheFileWindowGetsTheTokenFirst) {
  struct Case {
    const char* endpoint;  // %d: the port
    std::string token;
  };
  const Case cases[] = {
      {"127.0.0.1::%d", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {"127.0.0.1:%d", std::string(8, '\0')},
      {"localhost::%d", std::string("\xff\x80\x00\x7f tok", 8)},
      {"[::ffff:127.0.0.1]::%d", "mapped-4"},
  };
  CoreFixture f;
  f.core->updateStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    WindowListener window;
    char endpoint[64];
    std::snprintf(endpoint, sizeof endpoint, c.endpoint, window.port);
    f.sendEndpoint(endpoint, c.token);
    int fd = -1;
    ASSERT_TRUE(f.runUntil([&] { return (fd = window.acceptNow()) >= 0; }));
    FramedPeer peer(fd);
    EXPECT_EQ(peer.readExact(8), c.token);
  }
  EXPECT_EQ(f.ui.closes, 0);
}

TEST(SModuleFt, AnEndpointMessageCutAnywhereIsReadWhole) {
  CoreFixture f;
  f.core->updateStatus();
  WindowListener window;
  const std::string bytes = CoreFixture::endpointMessage(window.endpoint(), "piece-by");
  for (size_t split = 1; split < bytes.size(); split++) {
    SCOPED_TRACE(split);
    f.uiWriteRaw(bytes.substr(0, split));
    for (int i = 0; i < 3; i++)
      f.loop.processEvents(0);
    EXPECT_EQ(window.acceptNow(), -1);
    f.uiWriteRaw(bytes.substr(split));
    int fd = -1;
    ASSERT_TRUE(f.runUntil([&] { return (fd = window.acceptNow()) >= 0; }));
    FramedPeer peer(fd);
    EXPECT_EQ(peer.readExact(8), "piece-by");
  }
  EXPECT_EQ(f.ui.closes, 0);
}

TEST(SModuleFt, AnUnreachableFileWindowIsLoggedAndALaterOneWorks) {
  struct Case {
    const char* what;
    std::string endpoint;
    const char* says;  // part of the logged text
  };
  int closedPort = 0;
  {
    WindowListener gone;
    closedPort = gone.port;
  }
  const Case cases[] = {
      {"nothing listens", "127.0.0.1::" + std::to_string(closedPort), ""},
      {"no port", "127.0.0.1", ""},
      {"bad port", "127.0.0.1::99999", ""},
      {"empty", "", ""},
      // The window is on this machine: another address is not even tried,
      // so one that never answers cannot hold the server up.
      {"documentation address", "192.0.2.1::9", "is not an endpoint on this machine"},
      {"any address", "0.0.0.0::9", "is not an endpoint on this machine"},
  };
  CoreFixture f;
  f.core->updateStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    plattest::LogCapture log({"SModuleFt"});
    f.sendEndpoint(c.endpoint, "12345678");
    ASSERT_TRUE(f.runUntil([&] { return !log.lines.empty(); }));
    EXPECT_EQ(log.levels[0], 0);
    EXPECT_NE(log.lines[0], "SModuleFt: ");
    EXPECT_NE(log.lines[0].find(c.says), std::string::npos) << log.lines[0];
    // The channel and the module go on: the next window is reached.
    WindowListener window;
    f.sendEndpoint(window.endpoint(), "abcdefgh");
    int fd = -1;
    ASSERT_TRUE(f.runUntil([&] { return (fd = window.acceptNow()) >= 0; }));
    FramedPeer peer(fd);
    EXPECT_EQ(peer.readExact(8), "abcdefgh");
  }
  EXPECT_EQ(f.ui.closes, 0);
}

// The window must be the UI program's: a listener of another local user at
// the announced port gets neither the token nor a proxy connection.
TEST(SModuleFt, AFileWindowOfAnotherUserGetsNothing) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "making a listener of another user needs root";
  struct Case {
    const char* what;
    int desktopUid;
    bool reached;
  };
  const Case cases[] = {
      {"no desktop user", -1, false},
      {"another desktop user", 65533, false},
      {"the desktop user's window", 65534, true},
  };
  CoreFixture f;
  f.core->updateStatus();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    score::setDesktopUid(c.desktopUid);
    // A socket belongs to the user it was made as.
    ASSERT_EQ(seteuid(65534), 0);
    WindowListener window;
    ASSERT_EQ(seteuid(0), 0);
    plattest::LogCapture log({"SModuleFt"});
    f.sendEndpoint(window.endpoint(), "secret!!");
    int fd = -1;
    ASSERT_TRUE(f.runUntil([&] { return (fd = window.acceptNow()) >= 0; }));
    if (c.reached) {
      FramedPeer peer(fd);
      EXPECT_EQ(peer.readExact(8), "secret!!");
      EXPECT_TRUE(log.lines.empty());
    } else {
      ASSERT_TRUE(f.runUntil([&] { return !log.lines.empty(); }));
      EXPECT_NE(log.lines[0].find("belongs to uid 65534"), std::string::npos) << log.lines[0];
      pollfd p{fd, POLLIN, 5000};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      char b;
      EXPECT_EQ(read(fd, &b, 1), 0) << "the listener got bytes";
      close(fd);
    }
  }
  score::setDesktopUid(-1);
  EXPECT_EQ(f.ui.closes, 0);
}

// The file window of the UI program as the test plays it: the listener, the
// token read first, then the share protocol on the same socket.
struct TestWindow {
  TestWindow(CoreFixture& f, const std::string& token) {
    f.sendEndpoint(window.endpoint(), token);
    int fd = -1;
    if (!f.runUntil([&] { return (fd = window.acceptNow()) >= 0; }))
      throw ClientError("no connection");
    f.fds.push_back(fd);
    peer = std::make_unique<ShareViewer>(fd, f.wait());
    this->token = peer->c.read(8);
    peer->useProxyChannel();
  }
  WindowListener window;
  std::unique_ptr<ShareViewer> peer;
  std::string token;
};

TEST(SModuleFt, TheFileWindowGetsTheTokenThenTheViewersShares) {
  CoreFixture f;
  f.core->updateStatus();
  TestWindow w(f, "tok-1234");
  EXPECT_EQ(w.token, "tok-1234");
  ASSERT_TRUE(f.runUntil([&] { return f.module->proxyExtension().connectionCount() == 1; }));
  auto v = f.connect();
  v->enable();
  offer(*v, 41, 0, {{"a.txt", 3, 0}, {"b.txt", 4, 0}, {"c.txt", 5, 0}});
  const Offer o = takeOffer(*w.peer);
  ASSERT_EQ(o.entries.size(), 3u);
  EXPECT_EQ(o.entries[0].name, "a.txt");
  EXPECT_EQ(o.entries[1].name, "b.txt");
  EXPECT_EQ(o.entries[2].name, "c.txt");
  // And the window's share reaches the viewer.
  offer(*w.peer, 9, 0, {{"from-window", 6, 0}});
  const Offer back = takeOffer(*v);
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].name, "from-window");
}

TEST(SModuleFt, FileTransferOffClosesTheWindowsBeforeTheUiIsTold) {
  CoreFixture f;
  f.core->updateStatus();
  TestWindow a(f, "window-a");
  TestWindow b(f, "window-b");
  ASSERT_TRUE(f.runUntil([&] { return f.module->proxyExtension().connectionCount() == 2; }));
  ScopedParam off("ShareFiles", "0");
  const size_t before = f.ftUiCount();
  f.core->updateStatus();
  EXPECT_EQ(f.module->proxyExtension().connectionCount(), 0u);
  ASSERT_TRUE(f.runUntil([&] { return f.ftUiCount() > before; }));
  EXPECT_EQ(ftUiStates(f.ui).back(), "00");
  for (TestWindow* w : {&a, &b}) {
    EXPECT_THROW(w->peer->next(), ClientError);
  }
}

// The module goes while a file crosses the relay either way: every
// connection of both extensions is let go, and nothing of them is used
// afterwards.
TEST(SModuleFt, GoingMidTransferLetsBothSidesGo) {
  for (bool fromViewer : {true, false}) {
    SCOPED_TRACE(fromViewer ? "viewer to window" : "window to viewer");
    CoreFixture f;
    f.core->updateStatus();
    TestWindow w(f, "midtrans");
    ASSERT_TRUE(f.runUntil([&] { return f.module->proxyExtension().connectionCount() == 1; }));
    auto v = f.connect();
    v->enable();
    ShareViewer& source = fromViewer ? *v : *w.peer;
    ShareViewer& sink = fromViewer ? *w.peer : *v;
    const std::string big = noise(2000000, 5);
    offer(source, 12, 0, {{"big.bin", big.size(), 0}});
    const Offer o = takeOffer(sink);
    ASSERT_EQ(o.entries.size(), 1u);
    // A small window: the source stops after the first grant.
    sink.reqFile("big.bin", o.shareId, 1, 40000);
    const Served s = serve(source, big, 16000, 40000);
    EXPECT_EQ(s.sent, 40000u);
    ASSERT_TRUE(f.runUntil([&] {
      Pdu p = sink.next();
      return p.type == 6 && !p.data.empty();
    }));
    f.removeModule();
    f.settle();
    // What was already on its way arrives, then the end.
    bool closed = false;
    for (int i = 0; i < 1000 && !closed; i++) {
      try {
        w.peer->next();
      } catch (ClientError&) {
        closed = true;
      }
    }
    EXPECT_TRUE(closed);
    // Its own switching-on may still be answered first.
    bool withdrawn = false;
    for (int i = 0; i < 3 && !withdrawn; i++)
      withdrawn = !nextFileTransferAnnouncement(*v);
    EXPECT_TRUE(withdrawn);
  }
}

TEST(SModuleFt, EveryCoreGetsItsOwnModule) {
  ft::SFeatureFileTransfer feature(&coreFeatures());
  EXPECT_STREQ(feature.getName(), "FileTransfer");
  feature.setEnabled(true);
  CoreFixture a(false);
  CoreFixture b(false);
  feature.coreStarted(a.core.get(), true);
  feature.coreStarted(b.core.get(), true);
  auto* ma = dynamic_cast<ft::SModuleFt*>(feature.findModule(a.core.get()));
  auto* mb = dynamic_cast<ft::SModuleFt*>(feature.findModule(b.core.get()));
  ASSERT_TRUE(ma);
  ASSERT_TRUE(mb);
  EXPECT_NE(ma, mb);
  EXPECT_EQ(ma->getCore(), a.core.get());
  EXPECT_EQ(mb->getCore(), b.core.get());
  feature.coreStarted(b.core.get(), false);
  feature.coreStarted(a.core.get(), false);
  EXPECT_TRUE(feature.modules().empty());
}

}  // namespace
}  // namespace fttest
