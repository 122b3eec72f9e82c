// The IP, TCP and UDP listener modules and the bind-address module on a
// test core, with real sockets on loopback: the port table, the protocol
// list, the listening events, the status nodes, the IP filter through the
// real listeners, bind addresses and DSCP marking of accepted sockets; the
// associations a UDP peer opens through the transport listener, and what
// the listener keeps of peers that never finish a handshake.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../score/tests/TestCore.h"
#include "FakeClock.h"
#include "LogCapture.h"
#include "Skip.h"
#include "StatusNodeText.h"
#include "io/DscpSetter.h"
#include "io/FdIo.h"
#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IpInfo.h"
#include "io/OwnedFd.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgram.h"
#include "io/PortDgramSwitch.h"
#include "io/SocketUtil.h"
#include "io/TcpListener.h"
#include "io/TcpListenerManager.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpCookie.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "io/sctp/SctpPacketWriter.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "score/ServerManager.h"
#include "smisc/BindAddresses.h"
#include "smisc/FeatureIpListen.h"
#include "smisc/FeatureTcpListen.h"
#include "smisc/FeatureUdpListen.h"
#include "svr/IpClientAddresses.h"

namespace {

// Takes every connection the listeners hand up.
class Acceptor : public io::IoAcceptor {
 public:
  // Connections still held at the end are shut down here, because the vector stores plain pointers
  // that nothing else would give up.
  ~Acceptor() override { clear(); }
  // release() moves ownership out of the IoPtr, so from here on the connection lives until clear()
  // shuts it down.
  void ioAccept(io::IoPtr io) override { accepted.push_back(io.release()); }
  // Pointers taken from accepted earlier must not be used after this call: shutdown may destroy
  // the object, as TestSctpIo does by deleting itself.
  void clear() {
    for (io::Io* io : accepted)
      io->shutdown(false, false);
    accepted.clear();
  }
  std::vector<io::Io*> accepted;
};

// A test core of a given display and screen whose RFB server is the
// acceptor above.
class ListenCore : public score_test::TestCore {
 public:
  ListenCore(io::FdSelectManager& loop, int display, int screen)
      : score_test::TestCore(loop), display_(display), screen_(screen) {}
  io::IoAcceptor* getIoAcceptor() override { return &acceptor; }
  int getDisplayNumber() override { return display_; }
  int getScreenNumber() override { return screen_; }
  Acceptor acceptor;

 private:
  int display_, screen_;
};

// An association of the datagram transport as the UDP listener hands it
// up: its transport details are the peer's switch.
class TestSctpIo : public io::Io {
 public:
  explicit TestSctpIo(io::DgramSwitch* details) : details_(details) {}
  void setHandler(io::IoHandler*, bool) override {}
  // The object ends its own life here, so it has to come from new and must not be touched after
  // the call.
  void shutdown(bool, bool) override { delete this; }
  io::IoTransportDetails* transportDetails() override { return details_; }
  const char* displayName() override { return "association"; }
  plat::String peerEndpoint() override { return plat::String("peer"); }
  plat::String peerAddress() override { return plat::String("peer"); }
  plat::String myEndpoint() override { return plat::String("local"); }
  void setTimeout(int) override {}

 private:
  io::DgramSwitch* details_;  // not owned
};

constexpr int kListenKey = 5900;

// Stands on each new peer's switch where the datagram transport goes and
// makes one association on the peer's first datagram.
class TestReceiver : public io::PacketAcceptor {
 public:
  // The switch is given this object's plain address, so the registration made here is undone in
  // the destructor with the same key. Holding the switch by SharedPtr keeps it alive until that
  // has happened.
  TestReceiver(const plat::SharedPtr<io::PortDgramSwitch>& sw, io::IoAcceptor* acceptor)
      : sw_(sw), acceptor_(acceptor) {
    sw_->registerAcceptor(this, kListenKey, 0, true);
  }
  ~TestReceiver() override { sw_->registerAcceptor(this, kListenKey, 0, false); }
  void handlePacket(int, const unsigned char*) override {
    // Later datagrams of the same peer are ignored. A test that wants another association has to
    // send from another source port, which makes it a new peer.
    if (made_) return;
    made_ = true;
    acceptor_->ioAccept(io::IoPtr(new TestSctpIo(sw_.get())));
  }

 private:
  plat::SharedPtr<io::PortDgramSwitch> sw_;
  io::IoAcceptor* acceptor_;  // not owned
  bool made_ = false;
};

// The connector reports back through one of the two calls, so a test waits until either io or
// error is filled and then looks at error first. The io belongs to this struct until it is reset.
struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { error = e.message(); }
  io::IoPtr io;
  std::string error;
};

// Keeps every datagram of a channel.
struct MediaReceiver : io::DgramHandler {
  // Reads until receive() has no more data, since one notification may stand for several
  // datagrams. Building the string from pointer and length keeps zero bytes in the payload.
  void dgramReadable(io::Dgram* d) override {
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      received.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
  }
  std::vector<std::string> received;
};

// Binds the wildcard address, as the zeroed storage leaves the address field empty, and closes the
// socket at once. The answer therefore describes this moment and reserves nothing.
bool bindable(int family, int type, int port) {
  int fd = socket(family, type, 0);
  // A host without IPv6 counts as free for that family, otherwise freePort could never succeed
  // there. A failing IPv4 socket counts as not bindable.
  if (fd < 0) return family == AF_INET6;  // no IPv6 here
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(uint16_t(port));
    len = sizeof(*a);
  } else {
    int one = 1;
    // Without this option a wildcard IPv6 bind may also claim the IPv4 port, and the result would
    // mix the two families.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(uint16_t(port));
    len = sizeof(*a);
  }
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  close(fd);
  return ok;
}

// A port that TCP and UDP can bind on both families now.
int freePort() {
  for (int attempt = 0; attempt < 50; attempt++) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof(a);
    // The port field is zero, so the kernel picks a free port, and getsockname reads back which
    // one it was.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(fd);
      continue;
    }
    int port = ntohs(a.sin_port);
    close(fd);
    // Ports 1000 above stay free too, for the second screen.
    if (port > 64000) continue;
    // The kernel's choice only speaks for TCP over IPv4. The listeners use TCP and UDP on both
    // families, so all four pairs must be bindable before the port is accepted.
    bool ok = true;
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
      for (int family : {AF_INET, AF_INET6})
        ok = ok && bindable(family, type, port);
    if (ok) return port;
  }
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and the caller gets 0.
  ADD_FAILURE() << "no free port";
  return 0;
}

// A blocking TCP socket connected to 127.0.0.1:port, or -1.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On loopback the kernel completes the connection from the listen backlog, before the server has
  // called accept. That is why one thread can connect here and run the event loop afterwards
  // without blocking itself.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Returns -1 when the option cannot be read, which no expected marking equals.
int tos(int fd) {
  int value = -1;
  socklen_t len = sizeof(value);
  getsockopt(fd, IPPROTO_IP, IP_TOS, &value, &len);
  return value;
}

using smisc_test::nodeText;

// Flattens the children of a node into "name#order=text", for example "Ip2#2=" followed by the
// address, so that names, order numbers and texts are compared in one step. A path without a node
// gives an empty list, and a child without text ends at the equals sign.
std::vector<std::string> childNames(score::StatusDb& db, const char* path) {
  std::vector<std::string> out;
  if (score::StatusDbNode* node = db.findNode(path))
    for (const score::StatusDbNode& c : node->children)
      out.push_back(std::string(c.name.str()) + "#" + std::to_string(c.order) + "=" +
                    (c.data.getValue("text") ? c.data.getValue("text") : ""));
  return out;
}

// Sets at preference priority, which overrides a default and is the level the clean-up clears. A
// fatal assertion in here ends this helper alone; the calling test goes on, though it is marked as
// failed.
void setParam(const char* name, const char* value) {
  ASSERT_TRUE(plat::Configuration::global()->setParam(name, value, plat::kPriorityPreference))
      << name << "=" << value;
}

// Every parameter a test may set, cleared afterwards.
std::vector<plat::ConfigParameter*> testedParams() {
  // The parameters are global to the process, so a value left behind would reach the tests that
  // follow. A parameter newly used by a test needs an entry here, unless the test clears it
  // itself.
  return {&smisc::rfbPortParam(),           &smisc::allowIpListenRfbParam(),
          &smisc::ipListenProtocolsParam(), &smisc::localhostParam(),
          &smisc::ipListenAddressesParam(), &svr::ipClientAddresses(),
          &io::DscpSetter::dscpParameter()};
}

// The three listener features and the bind-address feature on one core of
// display 0, listening on a free port; loopback only unless a test says
// otherwise.
class Listeners : public ::testing::Test {
 protected:
  // The IP feature is built first because the other three are given a pointer to it. All four are
  // enabled before initFeatures, and the port and localhost are set before any module exists, so a
  // test can still change them ahead of start().
  Listeners() {
    ip = new smisc::FeatureIpListen(&manager);
    tcp = new smisc::FeatureTcpListen(&manager, ip);
    udp = new smisc::FeatureUdpListen(&manager, ip);
    bind = new smisc::FeatureBindToAddress(&manager, ip);
    for (score::SFeature* f : std::vector<score::SFeature*>{ip, tcp, udp, bind})
      f->setEnabled(true);
    manager.initFeatures();
    port = freePort();
    setParam("RfbPort", std::to_string(port).c_str());
    setParam("localhost", "1");
  }
  ~Listeners() override {
    // Undone only if start() ran. It has to happen while core and manager are both alive, and
    // before the parameters go back, so that no module is left to see the reset.
    if (started) manager.coreStarted(&core, false);
    // Both hooks are static and would otherwise stay in force for the next test in the process.
    smisc::SModuleUdpListen::setPeerReceiverFactory(nullptr);
    smisc::SModuleIpListen::setPrimaryAddressFn(nullptr);
    for (plat::ConfigParameter* p : testedParams())
      p->unset(plat::kPriorityPreference, true);
  }

  void start() {
    manager.coreStarted(&core, true);
    // Set before the assertion, so that the destructor stops the core even when the module count
    // is wrong. The count is a minimum because a test may add a feature of its own, as the DSCP
    // test does.
    started = true;
    ASSERT_GE(core.modules.size(), 4u);
  }
  // Null when the feature has no module on this core, as after it was switched off. tcpListens()
  // and udpListens() rely on that to answer false in place of failing.
  smisc::SModuleIpListen* ipModule() {
    return dynamic_cast<smisc::SModuleIpListen*>(ip->findModule(&core));
  }
  smisc::SModuleTcpListen* tcpModule() {
    return dynamic_cast<smisc::SModuleTcpListen*>(tcp->findModule(&core));
  }
  smisc::SModuleUdpListen* udpModule() {
    return dynamic_cast<smisc::SModuleUdpListen*>(udp->findModule(&core));
  }
  bool tcpListens() { return tcpModule() && tcpModule()->listener()->getListeners(nullptr); }
  bool udpListens() { return udpModule() && udpModule()->listener()->socketCount() > 0; }

  // Tests the condition before it runs any events, so one that already holds returns at once.
  // Otherwise at least one pass of the loop runs, even with a limit of 0, and each pass waits up
  // to 10 ms. The condition may have side effects, such as receiving a datagram, so it should stop
  // matching only for a real reason.
  bool runUntil(const std::function<bool()>& done, int limitMs = 5000) {
    auto start = std::chrono::steady_clock::now();
    while (!done()) {
      loop.processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs))
        return false;
    }
    return true;
  }

  // One TCP connection from 127.0.0.1 through the listener; the accepted
  // connection, or null when none arrived.
  io::Io* acceptOne(int* clientFd, int waitMs = 2000) {
    // Dropping earlier connections makes entry 0 the one from this call, and ends the life of an
    // io that a previous call returned. The caller closes clientFd. A null result with a clientFd
    // of -1 means that connecting failed; a null result with a valid clientFd means that the
    // server did not hand the connection up in time.
    core.acceptor.clear();
    *clientFd = connectTo(int(ipModule()->listenPort(nullptr)));
    if (*clientFd < 0) return nullptr;
    runUntil([&] { return !core.acceptor.accepted.empty(); }, waitMs);
    return core.acceptor.accepted.empty() ? nullptr : core.acceptor.accepted[0];
  }

  // Whether the server closed the client's connection within the time.
  bool closedByServer(int fd) {
    // recv gives 0 only after an orderly close. A connection that is still open gives -1 here
    // because of MSG_DONTWAIT, so the loop keeps running until the server's close arrives.
    return runUntil(
        [&] {
          char c;
          return recv(fd, &c, 1, MSG_DONTWAIT) == 0;
        },
        2000);
  }

  // The order of these members matters: core keeps using loop, so loop is built before it and
  // destroyed after it.
  io::FdSelectManager loop{true};
  ListenCore core{loop, 0, 0};
  score::ServerManager manager{0, 0};
  smisc::FeatureIpListen* ip;
  smisc::FeatureTcpListen* tcp;
  smisc::FeatureUdpListen* udp;
  smisc::FeatureBindToAddress* bind;
  int port = 0;
  bool started = false;
};

TEST(IpListenPort, DisplayScreenAndCommandLine) {
  struct Case {
    int display, screen;
    const char* commandLine;  // RfbPort at priority 10, or null
    int rfbPort, listenPort;
  };
  io::FdSelectManager loop{true};
  // Displays below 100 add to 5900. From 100 on the rows follow another pattern with jumps: 199
  // gives 7199 but 200 gives 7300, and 300 gives 7500. An explicit RfbPort wins over the display.
  // Screen 1 listens 1000 higher without changing the parameter, so 5901 stays the RFB port while
  // 6901 is the listening port. A port of 0 stays 0.
  for (const Case& c : std::vector<Case>{
           {0, 0, nullptr, 5900, 5900},
           {1, 0, nullptr, 5901, 5901},
           {99, 0, nullptr, 5999, 5999},
           {100, 0, nullptr, 7100, 7100},
           {199, 0, nullptr, 7199, 7199},
           {200, 0, nullptr, 7300, 7300},
           {250, 0, nullptr, 7350, 7350},
           {300, 0, nullptr, 7500, 7500},
           {1, 1, nullptr, 5901, 6901},
           {1, 0, "6000", 6000, 6000},
           {250, 1, "6000", 6000, 7000},
           {1, 0, "0", 0, 0},
       }) {
    SCOPED_TRACE(std::to_string(c.display) + "." + std::to_string(c.screen) + " " +
                 (c.commandLine ? c.commandLine : "-"));
    if (c.commandLine) setParam("RfbPort", c.commandLine);
    {
      // The feature sets the default from the program's display ...
      score::ServerManager manager{c.display, c.screen};
      smisc::FeatureIpListen feature(&manager);
      EXPECT_EQ(smisc::rfbPortParam().getValue(), c.rfbPort);
    }
    // Overwrites the default the feature has just set. The next check can then only pass if the
    // module computes the default again; where the row sets RfbPort, that value still outranks
    // both.
    smisc::rfbPortParam().setValue(1234, plat::kPriorityDefault);
    // ... and each module from its core's.
    ListenCore core(loop, c.display, c.screen);
    smisc::SModuleIpListen module(&core);
    EXPECT_EQ(smisc::rfbPortParam().getValue(), c.rfbPort);
    EXPECT_EQ(module.listenPort(nullptr), unsigned(c.listenPort));
    // Removes the row's explicit port, since the next row may expect the one derived from its
    // display.
    smisc::rfbPortParam().unset(plat::kPriorityPreference, true);
  }
  // Displays whose port would leave the range keep the default.
  EXPECT_EQ(smisc::defaultRfbPort(58000), -1);
  EXPECT_EQ(smisc::defaultRfbPort(-6000), -1);
  // The last row leaves 5901 as the default for the whole process, so the usual value is put back.
  smisc::rfbPortParam().setValue(5900, plat::kPriorityDefault);
}

TEST_F(Listeners, ProtocolsAndAllowRfbChooseWhatListens) {
  start();
  EXPECT_STREQ(smisc::ipListenProtocolsParam().getValueStr().str(), "TCP,UDP");
  const std::string shownPort = "RFB port: " + std::to_string(port);
  struct Case {
    const char* protocols;  // null: the default list
    const char* allow;
    bool tcp, udp;
    std::string rfbPortNode, disabledNode;
  };
  // The rows run on one started core, so they also cover listeners being closed and opened again.
  // Blanks, tabs and line ends around a name are dropped and the order of names is free, whereas
  // case counts. A row with a null list must unset the parameter, or it would inherit the list of
  // the row before it.
  for (const Case& c : std::vector<Case>{
           {nullptr, "1", true, true, shownPort, "<none>"},
           {"UDP", "1", false, true, shownPort, "<none>"},
           {"TCP", "1", true, false, shownPort, "<none>"},
           {" UDP ,\tTCP\r\n", "1", true, true, shownPort, "<none>"},
           // Names match exactly: the port still shows, nothing listens.
           {"udp", "1", false, false, shownPort, "<none>"},
           {"", "1", false, false, shownPort, "<none>"},
           {nullptr, "0", false, false, "<none>", "IP listening disabled"},
       }) {
    SCOPED_TRACE(std::string(c.protocols ? c.protocols : "<default>") + " allow " + c.allow);
    if (c.protocols)
      setParam("IpListenProtocols", c.protocols);
    else
      smisc::ipListenProtocolsParam().unset(plat::kPriorityPreference, true);
    setParam("AllowRfb", c.allow);
    // configChanged makes the listeners follow the parameters and updateStatus rebuilds the nodes.
    // Both take effect before they return, so the checks need no loop run.
    core.configChanged();
    core.updateStatus();
    EXPECT_EQ(tcpListens(), c.tcp);
    EXPECT_EQ(udpListens(), c.udp);
    EXPECT_EQ(nodeText(core.infoDb, "Dgn/Network/RfbPort"), c.rfbPortNode);
    EXPECT_EQ(nodeText(core.infoDb, "Dgn/Network/IpDisabled"), c.disabledNode);
    // A connection gets through exactly when TCP listens.
    int fd = -1;
    io::Io* io = acceptOne(&fd);
    EXPECT_EQ(io != nullptr, c.tcp);
    if (fd >= 0) close(fd);
    // Not listening by choice is no error, so no event may appear in any row.
    EXPECT_TRUE(core.eventDb.getEvents().empty());
  }
}

TEST_F(Listeners, HeldPortAndBadAddressRaiseTheListenEvent) {
  struct Case {
    const char* what;
    int holdType;           // socket type held on 127.0.0.1:port, or 0
    const char* addresses;  // IpListenAddresses with localhost off, or null
    const char* event;
    const char* title;
    const char* resolver;
  };
  // A port conflict and an unusable address share the event name but differ in title and in the
  // settings page that resolves them. In the third row one good address stands beside the bad one
  // and the event must still come. The last row's address is well formed but comes from a range
  // reserved for documentation, so it fails at the bind and not at parsing.
  for (const Case& c : std::vector<Case>{
           {"TCP port in use", SOCK_STREAM, nullptr, "TcpListenErr",
            "Port conflict preventing direct Zel connections over TCP", "connections"},
           {"UDP port in use", SOCK_DGRAM, nullptr, "UdpListenErr",
            "Port conflict preventing direct Zel connections over UDP", "connections"},
           {"TCP address no IP address", 0, "127.0.0.1,not-an-address", "TcpListenErr",
            "Cannot listen for direct Zel connections over TCP", "expert/IpListenAddresses"},
           {"UDP address no IP address", 0, "not-an-address", "UdpListenErr",
            "Cannot listen for direct Zel connections over UDP", "expert/IpListenAddresses"},
           {"TCP address not ours", 0, "192.0.2.254", "TcpListenErr",
            "Cannot listen for direct Zel connections over TCP", "expert/IpListenAddresses"},
       }) {
    SCOPED_TRACE(c.what);
    // The listeners let go of the port while the test takes it.
    if (started) {
      // Listening has to stop first, or the bind below would collide with the server's own
      // sockets. AllowRfb goes back to 1 without a configChanged, so the listeners return only at
      // the later call, when the obstacle is in place.
      setParam("AllowRfb", "0");
      core.configChanged();
      setParam("AllowRfb", "1");
    }
    int held = -1;
    if (c.holdType) {
      held = os::bindSocket(io::IpInfo("127.0.0.1", port), c.holdType, false);
      if (c.holdType == SOCK_STREAM) {
        // Linux lets two TCP sockets with SO_REUSEADDR bind the same port as long as neither
        // listens. Listening makes the port truly taken whatever options the server uses.
        ASSERT_EQ(listen(held, 1), 0);
      }
    }
    if (c.addresses) {
      setParam("localhost", "0");
      setParam("IpListenAddresses", c.addresses);
    }
    // The first row meets its obstacle while the core starts, the later ones at a change of
    // configuration, so both ways into listening are covered.
    if (!started) {
      start();
    } else {
      core.configChanged();
    }
    core.updateStatus();
    std::unique_ptr<score::StatusEvent> e = core.eventDb.getEvent(c.event);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->title.str()), c.title);
    EXPECT_EQ(std::string(e->resolver.str()), c.resolver);
    EXPECT_EQ(e->recovery, score::StatusEvent::kRecoverOptions);
    EXPECT_EQ(e->severity, score::StatusEvent::kError);
    // The event stays while the cause does, and goes at the refresh after
    // it went.
    core.updateStatus();
    EXPECT_TRUE(core.eventDb.getEvent(c.event));
    if (held >= 0) close(held);
    if (c.addresses) {
      setParam("localhost", "1");
      smisc::ipListenAddressesParam().unset(plat::kPriorityPreference, true);
      core.configChanged();
    }
    // After a held port is closed nothing but this refresh runs, so the refresh itself has to try
    // listening again. In the address rows the configChanged above has already opened the
    // listeners, and the refresh only has to drop the event.
    core.updateStatus();
    EXPECT_FALSE(core.eventDb.getEvent(c.event));
    EXPECT_TRUE(tcpListens());
    EXPECT_TRUE(udpListens());
  }
}

// Listeners that report fixed endpoints, for the address lists.
class FixedListener : public smisc::SModuleIpListen::IpListener {
 public:
  FixedListener(const char* name, std::vector<std::string> endpoints)
      : name_(name), endpoints_(std::move(endpoints)) {}
  const char* protocolName() const override { return name_; }
  void retryListening() override { retries++; }
  std::vector<std::string> listeningEndpoints() override { return endpoints_; }
  // An empty endpoint list therefore means a listener that runs but has no address to show, the
  // state that raises NoIpAddress.
  bool listeningWithoutAddress() override { return endpoints_.empty(); }
  int retries = 0;

 private:
  const char* name_;
  std::vector<std::string> endpoints_;
};

plat::String primaryInList() {
  return plat::String("10.0.0.5");
}

// Stands for a host whose primary address cannot be found; the exception must not keep the address
// list from being built.
plat::String primaryFails() {
  throw plat::Exception("Working get_primary_ip4 not found");
}

TEST(IpListenStatus, AddressListsNodesAndCoreStatus) {
  io::FdSelectManager loop{true};
  struct Case {
    const char* what;
    int rfbPort;
    std::vector<std::string> first, second;
    smisc::SModuleIpListen::PrimaryAddressFn primary;
    bool localhost;
    std::vector<std::string> merged;
    std::vector<std::string> connOther;
    std::string connNode;
  };
  const std::vector<std::string> seven = {"10.0.0.7", "10.0.0.1", "10.0.0.5", "::1",
                                          "10.0.0.3", "10.0.0.2", "10.0.0.4"};
  // The first row has ten endpoints, two of them in both lists, which leaves eight addresses: the
  // primary first and the rest sorted as text. Five of these become nodes, Ip2 to Ip6. The text
  // depends on the port: 5901 is shown as ":1", 5900 adds nothing, and 7100 is written out after
  // two colons, with an IPv6 address in brackets. With localhost on, the primary address gets no
  // special place.
  for (const Case& c : std::vector<Case>{
           {"seven addresses over two listeners, primary first",
            5901,
            seven,
            {"10.0.0.3", "::1", "10.0.0.6"},
            primaryInList,
            false,
            {"10.0.0.5", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.6", "10.0.0.7",
             "::1"},
            {"Ip2#2=10.0.0.5:1", "Ip3#3=10.0.0.1:1", "Ip4#4=10.0.0.2:1", "Ip5#5=10.0.0.3:1",
             "Ip6#6=10.0.0.4:1"},
            "10.0.0.5:1"},
           {"localhost keeps the order",
            5900,
            {"10.0.0.5", "10.0.0.1"},
            {},
            primaryInList,
            true,
            {"10.0.0.1", "10.0.0.5"},
            {"Ip2#2=10.0.0.1", "Ip3#3=10.0.0.5"},
            "10.0.0.1"},
           {"no primary address",
            7100,
            {"::1", "10.0.0.5"},
            {"::1"},
            primaryFails,
            false,
            {"10.0.0.5", "::1"},
            {"Ip2#2=10.0.0.5::7100", "Ip3#3=[::1]::7100"},
            "10.0.0.5::7100"},
       }) {
    SCOPED_TRACE(c.what);
    smisc::SModuleIpListen::setPrimaryAddressFn(c.primary);
    setParam("RfbPort", std::to_string(c.rfbPort).c_str());
    setParam("localhost", c.localhost ? "1" : "0");
    ListenCore core(loop, 0, 0);
    {
      smisc::SModuleIpListen module(&core);
      FixedListener a("TCP", c.first), b("UDP", c.second);
      module.registerListener(&a, true);
      module.registerListener(&b, true);
      // Registering a listener twice must have no effect. The retry count of 1 below shows that it
      // is called once per refresh, and one deregistration is enough at the end.
      module.registerListener(&a, true);
      EXPECT_EQ(module.listeningAddresses(nullptr), c.merged);
      core.addModule(&module, true);
      core.updateStatus();
      EXPECT_EQ(a.retries, 1);
      EXPECT_EQ(childNames(core.infoDb, "Dlg/ConnOther"), c.connOther);
      EXPECT_EQ(nodeText(core.infoDb, "Dlg/Conn/IpListen"), c.connNode);
      EXPECT_EQ(nodeText(core.infoDb, "Dgn/Network/RfbPort"),
                "RFB port: " + std::to_string(c.rfbPort));
      std::string joined;
      for (const std::string& s : c.merged)
        joined += (joined.empty() ? "" : ", ") + s;
      EXPECT_EQ(nodeText(core.infoDb, "Dgn/Network/Address"), "Addresses: " + joined);
      plat::StrMap properties;
      core.addCoreStatus(true, properties);
      // The core status carries a single address, the first of the merged list.
      EXPECT_STREQ(properties.getValue("IpListenAddr"), c.merged[0].c_str());
      // An empty second listener that listens raises NoIpAddress.
      EXPECT_EQ(bool(core.eventDb.getEvent("NoIpAddress")), c.second.empty());
      // The module is a local object, so the core must let go of it before the block ends. The two
      // listeners are destroyed before the module, being declared after it, and are deregistered
      // for the same reason. The refresh that follows removes the nodes and the event checked
      // below.
      core.addModule(&module, false);
      module.registerListener(&a, false);
      module.registerListener(&b, false);
      core.updateStatus();
    }
    // Nothing of the module stays behind.
    EXPECT_EQ(nodeText(core.infoDb, "Dgn/Network"), "<none>");
    EXPECT_EQ(nodeText(core.infoDb, "Dlg/Conn/IpListen"), "<none>");
    EXPECT_TRUE(core.eventDb.getEvents().empty());
  }
  // There is no fixture here to put back the hook and the parameters, so the test does it itself.
  smisc::SModuleIpListen::setPrimaryAddressFn(nullptr);
  for (plat::ConfigParameter* p : testedParams())
    p->unset(plat::kPriorityPreference, true);
}

TEST_F(Listeners, RealListenersStatus) {
  start();
  core.updateStatus();
  // Loopback on both families, one sorted list.
  std::vector<std::string> addresses = ipModule()->listeningAddresses(nullptr);
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses[0], "127.0.0.1");
  EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
  // TCP and UDP listen on the same addresses. In a sorted list equal entries are neighbours, so
  // finding no equal pair means that each address was merged into one entry.
  EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
  plat::StrMap properties;
  core.addCoreStatus(true, properties);
  EXPECT_STREQ(properties.getValue("IpListenAddr"), "127.0.0.1");
  EXPECT_EQ(nodeText(core.infoDb, "Dlg/ConnOther/Ip2"), "127.0.0.1::" + std::to_string(port));
  EXPECT_EQ(nodeText(core.infoDb, "Dlg/Conn/IpListen"), "127.0.0.1::" + std::to_string(port));

  // Switched off: no addresses, the branches go.
  setParam("AllowRfb", "0");
  core.configChanged();
  core.updateStatus();
  EXPECT_EQ(nodeText(core.infoDb, "Dlg/Conn"), "<none>");
  EXPECT_EQ(nodeText(core.infoDb, "Dlg/ConnOther"), "<none>");
  EXPECT_EQ(nodeText(core.infoDb, "Dgn/Network/IpDisabled"), "IP listening disabled");
  // The map is reused, and an address left from the first call would hide whether the second call
  // adds one.
  properties.clear();
  core.addCoreStatus(true, properties);
  EXPECT_EQ(properties.getValue("IpListenAddr"), nullptr);
}

TEST_F(Listeners, IpFilterThroughTheRealListeners) {
  // The filter applies only without localhost: bind to loopback instead.
  setParam("localhost", "0");
  setParam("IpListenAddresses", "127.0.0.1");
  // Replaces the real datagram transport with a receiver that makes an association from one
  // datagram, so the filter can be tested without a handshake. It is set before start() so that no
  // peer is created with the real one.
  smisc::SModuleUdpListen::setPeerReceiverFactory([](const plat::SharedPtr<io::PortDgramSwitch>& sw,
                                                     bool, io::IoAcceptor* acceptor,
                                                     std::shared_ptr<void>&) {
    return std::unique_ptr<io::PacketAcceptor>(new TestReceiver(sw, acceptor));
  });
  start();
  struct Case {
    const char* rules;
    bool accepted, query;
  };
  // The first rule that matches decides: '+' admits, '-' refuses and '?' admits but demands a
  // query. The third row matches '?' before it reaches '-', and the fourth is refused although a
  // general '+' follows. In the last row the first rule does not match the loopback client, so '-'
  // applies.
  for (const Case& c : std::vector<Case>{
           {"+", true, false},
           {"?", true, true},
           {"?127.0.0.1/32,-", true, true},
           {"-127.0.0.0/8,+", false, false},
           {"+10.0.0.0/8,-", false, false},
       }) {
    SCOPED_TRACE(c.rules);
    setParam("IpClientAddresses", c.rules);
    core.configChanged();
    ASSERT_TRUE(tcpListens());

    int fd = -1;
    // A refused client gets a wait of 0, since closedByServer runs the loop for it afterwards.
    io::Io* io = acceptOne(&fd, c.accepted ? 2000 : 0);
    // Even a refused client connects, because the kernel completes the connection before the
    // filter sees it; the refusal shows as a close.
    ASSERT_GE(fd, 0);
    if (!c.accepted) {
      EXPECT_TRUE(closedByServer(fd));
      EXPECT_TRUE(core.acceptor.accepted.empty());
    } else {
      ASSERT_TRUE(io);
      EXPECT_EQ(io->hasFlag("requiresQuery"), c.query);
    }
    close(fd);

    // UDP: a new peer's association passes the same filter.
    core.acceptor.clear();
    // A new socket on a port of the kernel's choice makes this a new peer in each row. That
    // matters because TestReceiver creates one association per peer.
    io::UdpDgram client(io::IpInfo("127.0.0.1", 0), false);
    // The switch picks the receiver by the key in the third and fourth byte, high byte first: 5900
    // is 0x170c, sent as 0x17 and 0x0c. The last byte is payload.
    std::string d{char(0), char(1), char(kListenKey >> 8), char(kListenKey & 0xff), 'x'};
    io::DgramBuf b{int32_t(d.size()), reinterpret_cast<const unsigned char*>(d.data())};
    client.sendTo(1, &b, io::IpInfo("127.0.0.1", port), nullptr);
    // A refusal over UDP sends nothing that could be waited for, so a refused row just gives an
    // association 300 ms in which to appear.
    bool arrived =
        runUntil([&] { return !core.acceptor.accepted.empty(); }, c.accepted ? 2000 : 300);
    EXPECT_EQ(arrived, c.accepted);
    if (arrived) {
      EXPECT_EQ(core.acceptor.accepted[0]->hasFlag("requiresQuery"), c.query);
    }
    core.acceptor.clear();
  }
}

TEST_F(Listeners, BindAddressesFollowTheFeature) {
  setParam("localhost", "0");
  start();
  struct Case {
    const char* what;
    bool bindEnabled;
    const char* name;
    const char* value;
    std::vector<std::string> tcp;  // empty: the wildcard (every local address)
  };
  // Values set by one row are still there in the next. In the third row the address is thus still
  // configured and must be ignored because the feature is off. The last row expects the wildcard,
  // so its setting has to displace the loopback address.
  for (const Case& c : std::vector<Case>{
           {"one address", true, "IpListenAddresses", "127.0.0.1", {"127.0.0.1"}},
           {"alias", true, "TcpListenAddresses", "127.0.0.1 ::1", {"127.0.0.1", "[::1]"}},
           {"feature off: everywhere", false, "IpListenAddresses", "127.0.0.1", {}},
           {"InTransports IPv4", true, "InTransports", " ipv4 ", {}},
       }) {
    SCOPED_TRACE(c.what);
    bind->setEnabled(c.bindEnabled);
    // With the feature off the module has no address parameter at all, which is what makes it
    // listen everywhere.
    EXPECT_EQ(ipModule()->bindAddressParam() != nullptr, c.bindEnabled);
    setParam(c.name, c.value);
    core.configChanged();
    ASSERT_TRUE(tcpListens());
    std::vector<io::TcpListener*> listeners;
    tcpModule()->listener()->getListeners(&listeners);
    std::vector<std::string> hosts;
    for (io::TcpListener* l : listeners)
      hosts.push_back(l->localAddress().getHostStr());
    if (!c.tcp.empty()) {
      EXPECT_EQ(hosts, c.tcp);
    } else {
      for (io::TcpListener* l : listeners)
        EXPECT_TRUE(l->localAddress().isAny()) << l->localAddress().getName();
    }
    EXPECT_TRUE(udpListens());
  }
  // The wildcard with InTransports IPv4 is IPv4 only.
  std::vector<io::TcpListener*> listeners;
  // Looks at the state the last row left behind, so a row added after it would change what is
  // checked here. One listener in total means that no separate IPv6 one was opened.
  tcpModule()->listener()->getListeners(&listeners);
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0]->localAddress().family(), AF_INET);
}

TEST_F(Listeners, DscpMarksTheListenersSockets) {
  // Added after the fixture's initFeatures but before start(), so the core gets its module
  // together with the other four, hence the count of 5.
  auto* dscp = new smisc::FeatureDscp(&manager);
  dscp->setEnabled(true);
  setParam("Dscp", "46");
  start();
  ASSERT_EQ(core.modules.size(), 5u);
  std::vector<io::TcpListener*> listeners;
  tcpModule()->listener()->getListeners(&listeners);
  int fd = -1;
  io::Io* io = acceptOne(&fd);
  ASSERT_TRUE(io);
  auto* accepted = dynamic_cast<io::FdIo*>(io);
  ASSERT_TRUE(accepted);
  // The DSCP value fills the upper six bits of the TOS byte: 46 shifted left by two is 184.
  EXPECT_EQ(tos(accepted->getFd()), 184);
  close(fd);

  // Lowered to 0: new sockets go unmarked.
  setParam("Dscp", "0");
  io = acceptOne(&fd);
  ASSERT_TRUE(io);
  EXPECT_EQ(tos(dynamic_cast<io::FdIo*>(io)->getFd()), 0);
  close(fd);
}

TEST_F(Listeners, FeaturesSwitchTheirModules) {
  start();
  struct Case {
    const char* what;
    bool ipOn, tcpOn, udpOn;
    size_t modules;
  };
  // Each row starts from the state of the previous one. The IP feature is the base: with it off
  // the others report themselves disabled even though their own switch is on, and all modules go.
  // The bind-address feature is never switched by a row and simply follows the IP feature, so four
  // modules mean all on and three mean that TCP or UDP is off.
  for (const Case& c : std::vector<Case>{
           {"TCP off", true, false, true, 3},
           {"IP listen off takes all", false, true, true, 0},
           {"IP listen on again", true, true, true, 4},
           {"UDP off", true, true, false, 3},
           {"all on", true, true, true, 4},
       }) {
    SCOPED_TRACE(c.what);
    ip->setEnabled(c.ipOn);
    tcp->setEnabled(c.tcpOn);
    udp->setEnabled(c.udpOn);
    EXPECT_EQ(core.modules.size(), c.modules);
    EXPECT_EQ(tcp->isEnabled(), c.ipOn && c.tcpOn);
    EXPECT_EQ(udp->isEnabled(), c.ipOn && c.udpOn);
    EXPECT_EQ(bind->isEnabled(), c.ipOn);
    EXPECT_EQ(tcpListens(), c.ipOn && c.tcpOn);
    EXPECT_EQ(udpListens(), c.ipOn && c.udpOn);
    core.updateStatus();
    EXPECT_TRUE(core.eventDb.getEvents().empty());
  }
}

TEST(IpListenScreen, SecondScreenListensAThousandAbove) {
  io::FdSelectManager loop{true};
  ListenCore core{loop, 0, 1};
  score::ServerManager manager{0, 1};
  auto* ip = new smisc::FeatureIpListen(&manager);
  auto* tcp = new smisc::FeatureTcpListen(&manager, ip);
  auto* udp = new smisc::FeatureUdpListen(&manager, ip);
  for (score::SFeature* f : std::vector<score::SFeature*>{ip, tcp, udp})
    f->setEnabled(true);
  manager.initFeatures();
  int port = 0;
  for (int i = 0; i < 20 && !port; i++) {
    port = freePort();
    // freePort has already kept the port at 64000 or below, so adding 1000 stays within range.
    // Setting port to 0 sends the loop round again, for at most 20 tries.
    if (!bindable(AF_INET, SOCK_STREAM, port + 1000) || !bindable(AF_INET, SOCK_DGRAM, port + 1000))
      port = 0;
  }
  ASSERT_GT(port, 0);
  setParam("localhost", "1");
  struct Case {
    int rfbPort;
    int listensOn;      // 0: nowhere
    const char* event;  // title of TcpListenErr, or null
  };
  for (const Case& c : std::vector<Case>{
           {port, port + 1000, nullptr},
           // 65000 + 1000 does not wrap around to port 464.
           {65000, 0, "Cannot listen for direct Zel connections over TCP"},
       }) {
    SCOPED_TRACE(c.rfbPort);
    plattest::LogCapture log({"TcpListen"});
    setParam("RfbPort", std::to_string(c.rfbPort).c_str());
    // The core is started only after RfbPort is set for the first row, so it never listens on a
    // port that was not checked. The second row arrives as a change of configuration.
    if (core.modules.empty()) {
      manager.coreStarted(&core, true);
    } else {
      core.configChanged();
    }
    core.updateStatus();
    auto* module = dynamic_cast<smisc::SModuleTcpListen*>(tcp->findModule(&core));
    ASSERT_TRUE(module);
    std::vector<io::TcpListener*> listeners;
    module->listener()->getListeners(&listeners);
    if (c.listensOn) {
      ASSERT_FALSE(listeners.empty());
      for (io::TcpListener* l : listeners)
        EXPECT_EQ(l->localAddress().getPort(), c.listensOn);
      int fd = connectTo(c.listensOn);
      EXPECT_GE(fd, 0);
      if (fd >= 0) close(fd);
    } else {
      EXPECT_TRUE(listeners.empty());
      EXPECT_TRUE(log.has("TcpListen: not listening: port 66000 out of range"));
      // UDP gets the same port from the IP module, so it must refuse it as well and raise its own
      // event.
      auto* udpModule = dynamic_cast<smisc::SModuleUdpListen*>(udp->findModule(&core));
      ASSERT_TRUE(udpModule);
      EXPECT_EQ(udpModule->listener()->socketCount(), 0);
      EXPECT_TRUE(core.eventDb.getEvent("UdpListenErr"));
    }
    std::unique_ptr<score::StatusEvent> e = core.eventDb.getEvent("TcpListenErr");
    EXPECT_EQ(e ? std::string(e->title.str()) : "", c.event ? c.event : "");
  }
  // Without the fixture the core has to be stopped by hand while core and manager still exist, and
  // the parameters cleared afterwards.
  manager.coreStarted(&core, false);
  for (plat::ConfigParameter* p : testedParams())
    p->unset(plat::kPriorityPreference, true);
}

// A client socket that speaks the transport's packets by hand, for the
// handshake steps the tests control one by one.
struct RawPeer {
  explicit RawPeer(int serverPort) : server("127.0.0.1", serverPort) {}
  void send(const unsigned char* bytes, int length) {
    io::DgramBuf b{length, bytes};
    socket.sendTo(1, &b, server, nullptr);
  }
  void send(io::SctpPacketWriter& p) {
    // The packet has to be finished before its bytes and size are taken, so nothing can be added
    // to p after this call.
    p.finish();
    send(p.bytes(), p.size());
  }
  void sendInit(uint32_t tag) {
    io::SctpPacketWriter p;
    // An INIT carries verification tag 0, because the peer has not chosen a tag yet. The tag
    // passed in is the one this side asks the server to use in its replies.
    p.writeCommonHeader(ownPort, io::SctpListener::kDefaultPort, 0);
    io::writeInitChunk(p, tag, 0x100000, 1, 1, 77, 0);
    send(p);
  }
  // The next datagram's first chunk type (-1: none waiting), its bytes in
  // last.
  int receive() {
    // The address needs storage before recvFrom can fill it in.
    io::IpInfo from;
    from.prepareStorage();
    io::DgramBuf d = socket.recvFrom(&from, nullptr);
    if (!d.data) return -1;
    last.assign(d.data, d.data + d.len);
    // The first chunk starts right after the common header and its first byte is the type. A
    // datagram that ends with the header also gives -1, though last then holds its bytes. Nothing
    // waits here, so callers poll through runUntil.
    return d.len > io::kSctpCommonHeader ? last[io::kSctpCommonHeader] : -1;
  }

  io::UdpDgram socket{io::IpInfo("127.0.0.1", 0), false};
  io::IpInfo server;
  uint16_t ownPort = 5000;
  std::vector<unsigned char> last;
};

TEST_F(Listeners, AssociationsReachTheServerLikeTcp) {
  // The filter applies only without localhost: bind to loopback instead.
  setParam("localhost", "0");
  setParam("IpListenAddresses", "127.0.0.1");
  start();
  for (const char* rules : {"+", "?"}) {
    SCOPED_TRACE(rules);
    setParam("IpClientAddresses", rules);
    core.configChanged();
    ASSERT_TRUE(udpListens());
    core.acceptor.clear();

    // The plain pointer is kept for the connect call. The SharedPtr on the next line owns the
    // socket, and the switch shares it, so it must not be deleted here.
    auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> clientDgram(udp);
    udp->connect(io::IpInfo("127.0.0.1", port), nullptr);
    plat::SharedPtr<io::PortDgramSwitch> clientSwitch(
        new io::PortDgramSwitch(clientDgram, nullptr));
    Outcome outcome;
    {
      // The connector is destroyed at the end of this block while the connection it made is used
      // further on, which shows that the connection does not depend on it.
      io::SctpConnector connector(clientSwitch, 5000, io::SctpListener::kDefaultPort);
      connector.start(&outcome);
      ASSERT_TRUE(runUntil([&] { return outcome.io || !outcome.error.empty(); }, 20000));
      ASSERT_EQ(outcome.error, "");
    }
    // The client can finish its side of the handshake before the server has handed its association
    // up, so this needs a wait of its own.
    ASSERT_TRUE(runUntil([&] { return !core.acceptor.accepted.empty(); }));
    io::Io* server = core.acceptor.accepted[0];
    EXPECT_EQ(server->hasFlag("requiresQuery"), rules[0] == '?');
    EXPECT_EQ(std::string(server->peerAddress().str()), "127.0.0.1");

    // Media goes on a channel of the same switch, as generation 6 opens it.
    ASSERT_TRUE(server->transportDetails());
    plat::SharedPtr<io::PortDgramSwitch> serverSwitch = server->transportDetails()->dgramSwitch();
    ASSERT_TRUE(serverSwitch);
    // Both ends open port 5004 on the switch that already carries the association, so media and
    // association share one pair of UDP sockets.
    io::PortDgram serverMedia(serverSwitch, 5004, 5004);
    io::PortDgram clientMedia(clientSwitch, 5004, 5004);
    MediaReceiver got;
    serverMedia.setHandler(&got);
    const std::string rtp = "rtp packet";
    io::DgramBuf b{int32_t(rtp.size()), reinterpret_cast<const unsigned char*>(rtp.data())};
    clientMedia.send(1, &b);
    ASSERT_TRUE(runUntil([&] { return !got.received.empty(); }));
    EXPECT_EQ(got.received[0], rtp);
    // got was declared after serverMedia and is destroyed first, so the channel must forget it
    // before the scope ends.
    serverMedia.setHandler(nullptr);

    outcome.io.reset();
    core.acceptor.clear();
    // Letting go of both ends only begins the shutdown, which needs the loop to exchange its
    // packets. The count covers the whole process, so it has to be 0 before the next row and
    // before other tests read it.
    EXPECT_TRUE(runUntil([] { return io::SctpIo::liveCount() == 0; }));
  }
}

// A peer without an association is dropped after a few seconds and made
// again on its next datagram: a cookie issued before must still be good.
TEST_F(Listeners, CookieOutlivesTheIdlePeer) {
  zeltest::ScopedFakeClock clock;
  start();
  ASSERT_TRUE(udpListens());
  RawPeer peer(port);
  peer.sendInit(0x1234);
  int type = -1;
  ASSERT_TRUE(runUntil([&] { return (type = peer.receive()) >= 0; }));
  ASSERT_EQ(type, io::kSctpInitAck);
  io::SctpInitFields f;
  std::vector<uint8_t> cookie;
  ASSERT_TRUE(io::parseInitAck(peer.last.data() + io::kSctpCommonHeader,
                               int(peer.last.size()) - io::kSctpCommonHeader, &f, &cookie));
  // The INIT created a peer entry but no association; the state needed to go on is in the cookie
  // the client holds.
  EXPECT_EQ(udpModule()->listener()->peerCount(), 1);

  clock.advanceMs(io::UdpListener::kPeerIdleMs + 1000);
  // Advancing the clock removes nothing by itself; the peer is dropped when the loop next runs.
  ASSERT_TRUE(runUntil([&] { return udpModule()->listener()->peerCount() == 0; }));

  // A forged cookie makes nothing; the one issued does.
  for (bool forged : {true, false}) {
    SCOPED_TRACE(forged ? "forged" : "issued");
    std::vector<uint8_t> echoed = cookie;
    if (forged) echoed[20] ^= 1;
    io::SctpPacketWriter p;
    // Packets after the INIT must carry the tag the server chose, which is why it was taken from
    // the INIT ACK.
    p.writeCommonHeader(peer.ownPort, io::SctpListener::kDefaultPort, f.initiateTag);
    io::writeCookieEchoChunk(p, echoed.data(), int(echoed.size()));
    peer.send(p);
    bool answered = runUntil([&] { return (type = peer.receive()) >= 0; }, forged ? 300 : 5000);
    EXPECT_EQ(answered, !forged);
    if (answered) {
      EXPECT_EQ(type, io::kSctpCookieAck);
    }
    EXPECT_EQ(core.acceptor.accepted.size(), forged ? 0u : 1u);
  }
  // The server's SHUTDOWN would wait for an answer: the peer aborts.
  core.acceptor.clear();
  io::SctpPacketWriter abort;
  abort.writeCommonHeader(peer.ownPort, io::SctpListener::kDefaultPort, f.initiateTag);
  io::writeAbortChunk(abort, "test over");
  peer.send(abort);
  EXPECT_TRUE(runUntil([] { return io::SctpIo::liveCount() == 0; }));
}

// Before a handshake completes nothing is kept per INIT or per stray
// packet, and every peer they came from is gone after the idle time.
TEST_F(Listeners, HandshakesAndJunkLeaveNothingAfterTheIdleTime) {
  zeltest::ScopedFakeClock clock;
  start();
  ASSERT_TRUE(udpListens());
  const int kPeers = 40;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; i++)
    peers.push_back(std::make_unique<RawPeer>(port));
  const unsigned char junk[] = {0x13, 0x8b, 0x26, 0xab, 0, 0, 0, 0, 1, 2, 3, 4, 0x7f, 0, 0, 4};
  // Counts the INIT ACKs to expect: a quarter of the 40 peers send five INITs each, which makes
  // 50. The other three kinds must get no answer.
  int answers = 0;
  for (int i = 0; i < kPeers; i++) {
    RawPeer& p = *peers[size_t(i)];
    switch (i % 4) {
      case 0:  // INITs again and again, never echoed
        for (uint32_t t = 1; t <= 5; t++)
          p.sendInit(t);
        answers += 5;
        break;
      case 1:  // too short for a packet
        p.send(junk, 3);
        break;
      case 2:  // an unknown chunk to the listening port
        p.send(junk, int(sizeof junk));
        break;
      default:  // a cookie never issued
        io::SctpPacketWriter w;
        w.writeCommonHeader(p.ownPort, io::SctpListener::kDefaultPort, 0);
        // The cookie has the proper length, so it is not its size that gets it refused.
        std::vector<uint8_t> cookie(io::kSctpCookieLength, 0x5a);
        io::writeCookieEchoChunk(w, cookie.data(), int(cookie.size()));
        p.send(w);
        break;
    }
  }
  int got = 0;
  // Waits for two things, because the silent peers can be noticed only by their entries: all 50
  // answers and all 40 peers. Every socket is drained in each pass, so an answer to the wrong peer
  // would raise the count above 50.
  ASSERT_TRUE(runUntil([&] {
    for (auto& p : peers)
      while (p->receive() >= 0)
        got++;
    return got >= answers && udpModule()->listener()->peerCount() == kPeers;
  }));
  EXPECT_EQ(got, answers);
  // Peers exist at this point, but none of them, not even those whose INITs were answered, may
  // have an association.
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
  EXPECT_TRUE(core.acceptor.accepted.empty());

  clock.advanceMs(io::UdpListener::kPeerIdleMs + 1);
  ASSERT_TRUE(runUntil([&] { return udpModule()->listener()->peerCount() == 0; }));
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

}  // namespace

// Connection transfer binds a socket to the listener's address and port,
// connected to the viewer it hands over. The port is shared that way with
// the same user only: the connected socket gets that viewer's datagrams
// while every other peer still reaches the listener, and a socket of
// another user is refused the port, with or without port reuse.
TEST_F(Listeners, TheUdpPortIsSharedForATransferWithTheSameUserOnly) {
  start();
  ASSERT_TRUE(udpListens());
  const io::IpInfo local("127.0.0.1", port);

  io::UdpDgram viewer{io::IpInfo("127.0.0.1", 0), false};
  io::OwnedFd moved(os::bindSocket(local, SOCK_DGRAM, true));
  // For datagrams from the viewer's address the kernel prefers the socket connected to it over the
  // listener's unconnected one. Those from other senders do not match the connected socket and go
  // to the listener.
  os::connectFd(moved.get(), viewer.myInfo(), SOCK_DGRAM);
  const std::string text = "for the transferred viewer";
  io::DgramBuf b{int32_t(text.size()), reinterpret_cast<const unsigned char*>(text.data())};
  viewer.sendTo(1, &b, local, nullptr);
  // This socket is not on the test's event loop, so it is polled directly.
  pollfd p = {moved.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  char got[100];
  EXPECT_EQ(recv(moved.get(), got, sizeof(got), 0), ssize_t(text.size()));
  EXPECT_EQ(std::string(got, text.size()), text);

  RawPeer other(port);
  other.sendInit(0x1234);
  ASSERT_TRUE(runUntil([&] { return other.receive() == io::kSctpInitAck; }));
  // Neither reached the other socket.
  EXPECT_EQ(recv(moved.get(), got, sizeof(got), MSG_DONTWAIT), -1);
  // The single peer is the one that sent the INIT; the viewer's datagram would have made a second
  // if it had come to the listener.
  EXPECT_EQ(udpModule()->listener()->peerCount(), 1);

  if (geteuid() != 0) {
    ZEL_SKIP_MISSING() << "binding as another user needs root";
  }
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      const uid_t nobody = 65534;
      // The group has to change first: once the user is no longer root, the process may not change
      // its group any more.
      if (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)
        _exit(90);
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      const int one = 1;
      // Linux lets sockets share a port through SO_REUSEPORT only if all of them set it and belong
      // to the same effective user. The first round must fail because of the user, the second
      // already because this socket lacks the option.
      if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The leading colons are needed because the fixture has a member named bind. The child
      // leaves through _exit on every path, so it never runs the test's destructors or goes on
      // with the test program.
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) _exit(1);
      _exit(errno == EADDRINUSE ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit status, so this is checked before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: bound, 2: another error, 90: setresuid";
  }
}
