// An association moved by connection transfer inside one process: the
// sending end writes the request for it over one end of a unix socket pair,
// a ConnTransferIn on the other end rebuilds it on the UDP socket it
// received, and the peer, a connector on loopback, goes on as if nothing
// happened. Broken requests end that transfer only.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestLoop.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/UnixIo.h"
#include "io/fdTransfer.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "smisc/ConnTransfer.h"

namespace {

uint8_t patternByte(uint64_t at) {
  return uint8_t((at * 131) ^ (at >> 13));
}

// Writes total bytes of a pattern while writable and checks what it reads
// against the same pattern: a byte lost, doubled or out of order shows.
struct PatternPeer : io::IoHandler {
  explicit PatternPeer(uint64_t total) : total(total) {}
  void readable(io::Io* io) override {
    rdr::InStream& in = io->getInStream();
    try {
      while (in.check(false, 1)) {
        const int n = in.nUnread();
        const auto* p = reinterpret_cast<const uint8_t*>(in.getPtr());
        for (int i = 0; i < n; i++)
          if (p[i] != patternByte(received + uint64_t(i))) corrupt = true;
        received += uint64_t(n);
        in.advance(n);
        in.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception& e) {
      readError = e.message();
    }
  }
  void writable(io::Io* io) override {
    rdr::OutStream& out = io->getOutStream();
    uint8_t buf[8192];
    try {
      while (written < std::min(total, limit) && out.unflushedBytes() < 0x100000) {
        const int n = int(std::min<uint64_t>(sizeof buf, std::min(total, limit) - written));
        for (int i = 0; i < n; i++)
          buf[i] = patternByte(written + uint64_t(i));
        out.writeBytes(buf, n);
        written += uint64_t(n);
        out.flush();
      }
    } catch (plat::Exception& e) {
      writeError = e.message();
    }
  }
  void shutdownComplete(io::Io*) override { complete = true; }

  uint64_t total;
  uint64_t limit = UINT64_MAX;  // written so far at most
  uint64_t written = 0, received = 0;
  bool corrupt = false, complete = false;
  std::string readError, writeError;
};

// A connection that has not begun: its state is what the receiver loads;
// it is never started on the Io, which the test drives itself.
struct FreshConnection : rfb::SConnection, rfb::SConnCallback {
  FreshConnection() : rfb::SConnection(this) {}
  void suspendMsgs(bool) override {}
};

struct Accepted : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { ios.push_back(std::move(io)); }
  std::vector<io::IoPtr> ios;
};

struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { error = e.message(); }
  io::IoPtr io;
  std::string error;
};

// The receiving module's part: takes the rebuilt Io for the test's handler.
struct Receiver : smisc::ConnTransferIn::Callback {
  rfb::SConnection* newConnection(smisc::ConnTransferIn*, io::Io* io, const char*) override {
    received = io;
    if (handler) io->setHandler(handler);
    conns.push_back(std::make_unique<FreshConnection>());
    return conns.back().get();
  }
  void transferDone(smisc::ConnTransferIn*, bool) override { done++; }
  void transferGone(smisc::ConnTransferIn*) override { gone++; }

  io::IoHandler* handler = nullptr;  // not owned
  io::Io* received = nullptr;        // not owned: the test shuts it down
  std::vector<std::unique_ptr<FreshConnection>> conns;
  int done = 0, gone = 0;
};

// Both ends of the channel: the sender's Io and a ConnTransferIn on the
// other end (which deletes itself when its transfer ends).
struct Channel {
  explicit Channel(Receiver* receiver) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::bad_alloc();
    // The request goes out in one blocking write, read by this thread's
    // loop only afterwards.
    const int size = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sender = std::make_unique<os::UnixIo>(nullptr, fds[0], false);
    new smisc::ConnTransferIn(new os::UnixIo(nullptr, fds[1], false), receiver);
  }
  // The reply once whole: "" for success, else the receiver's error text.
  bool replied(std::string* error) {
    char buf[512];
    const ssize_t n = recv(sender->getFd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) reply.append(buf, size_t(n));
    if (n == 0 && reply.size() < 5) {
      *error = "channel closed";
      return true;
    }
    if (reply.size() < 5) return false;
    if (reply.compare(0, 4, "\xC8\xFE\x2A\xCE") != 0) {
      *error = "bad reply mark";
      return true;
    }
    if (reply[4] == 1) {
      error->clear();
      return true;
    }
    if (reply.size() < 6 || reply.size() < 6 + size_t(uint8_t(reply[5]))) return false;
    *error = reply.substr(6, uint8_t(reply[5]));
    return true;
  }
  std::string reply;
  std::unique_ptr<os::UnixIo> sender;
};

// A connector on a loopback UDP socket of its own against a listener on
// the server's switch.
class ConnTransferAssociation : public testing::Test, public rfbtest::TestLoop {
 protected:
  ConnTransferAssociation() : TestLoop(std::chrono::seconds(120)) {}

  // The accepted association, the client's one in client.
  io::Io* connectPeer(const plat::SharedPtr<io::PortDgramSwitch>& clientSwitch, Accepted& accepted) {
    connector = std::make_unique<io::SctpConnector>(clientSwitch, 5000, 9899);
    connector->start(&outcome);
    if (!runUntil([&] { return outcome.io || !outcome.error.empty(); }) || !outcome.io) {
      ADD_FAILURE() << "no association: " << outcome.error;
      return nullptr;
    }
    if (!runUntil([&] { return !accepted.ios.empty(); })) return nullptr;
    client = outcome.io.release();
    return accepted.ios[0].release();
  }

  std::unique_ptr<io::SctpConnector> connector;
  Outcome outcome;
  io::Io* client = nullptr;
};

// The server end is either one peer of a UDP listener's shared socket (as
// the servers accept) or a socket connected to the client (as an
// association that already came by transfer has).
TEST_F(ConnTransferAssociation, DataInFlightBothWaysArrivesOnceInOrder) {
  for (const bool sharedSocket : {true, false}) {
    SCOPED_TRACE(sharedSocket ? "listener's shared socket" : "connected socket");
    Accepted accepted;
    std::unique_ptr<io::UdpListener> udpListener;
    std::unique_ptr<io::SctpListener> sctpListener;
    plat::SharedPtr<io::PortDgramSwitch> serverSwitch;
    auto* clientUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> clientPtr(clientUdp);
    if (sharedSocket) {
      udpListener = std::make_unique<io::UdpListener>(0, nullptr, true);
      udpListener->setListenAddresses("127.0.0.1");
      const int port = io::UdpDgram(io::IpInfo("127.0.0.1", 0), false).myInfo().getPort();
      udpListener->setPort(port);
      udpListener->setPeerReceiverFactory(
          [](const plat::SharedPtr<io::PortDgramSwitch>& sw, bool, io::IoAcceptor* acceptor,
             std::shared_ptr<void>&) {
            return std::unique_ptr<io::PacketAcceptor>(new io::SctpListener(sw, 0, acceptor));
          });
      udpListener->setAcceptor(&accepted);
      ASSERT_EQ(udpListener->socketCount(), 1);
      clientUdp->connect(udpListener->socketAddress(0), nullptr);
    } else {
      auto* serverUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), true);
      plat::SharedPtr<io::Dgram> serverPtr(serverUdp);
      serverUdp->connect(clientUdp->myInfo(), nullptr);
      clientUdp->connect(serverUdp->myInfo(), nullptr);
      serverSwitch = plat::SharedPtr<io::PortDgramSwitch>(new io::PortDgramSwitch(serverPtr, nullptr));
      sctpListener = std::make_unique<io::SctpListener>(serverSwitch, 0, &accepted);
    }
    plat::SharedPtr<io::PortDgramSwitch> clientSwitch(new io::PortDgramSwitch(clientPtr, nullptr));
    io::Io* old = connectPeer(clientSwitch, accepted);
    ASSERT_NE(old, nullptr);
    old->addFlag("incoming");

    const uint64_t total = 4 << 20, before = 96 << 10;
    PatternPeer cp(total), sp(total);
    // Moved while both ways are busy, with chunks sent and not yet
    // acknowledged on both sides; little enough for the request's bound.
    cp.limit = sp.limit = before;
    client->setHandler(&cp);
    old->setHandler(&sp);
    auto* oldAssociation = static_cast<io::SctpIo*>(old);
    auto* clientAssociation = static_cast<io::SctpIo*>(client);
    ASSERT_TRUE(runUntil([&] {
      return cp.received > before / 4 && sp.received > before / 4 &&
             oldAssociation->outStream().queueSize() > 0 &&
             clientAssociation->outStream().queueSize() > 0;
    })) << cp.received << " " << sp.received;

    Receiver receiver;
    receiver.handler = &sp;
    Channel channel(&receiver);
    FreshConnection conn;
    smisc::sendTransferRequest(*channel.sender, false, *old, conn);
    old->setHandler(nullptr);
    // Like the sending process, the old association stays until the reply,
    // then dies without a word to the peer.
    std::string error = "none";
    ASSERT_TRUE(runUntil([&] { return channel.replied(&error); }));
    old->shutdown(false, false);
    EXPECT_EQ(error, "");
    ASSERT_NE(receiver.received, nullptr);
    EXPECT_EQ(receiver.done, 1);
    io::Io* moved = receiver.received;
    EXPECT_TRUE(moved->hasFlag("incoming"));
    EXPECT_TRUE(moved->hasFlag("connTransfer"));
    EXPECT_EQ(std::string(moved->peerEndpoint().str()), clientUdp->myEndpoint());
    cp.limit = sp.limit = UINT64_MAX;
    cp.writable(client);
    sp.writable(moved);

    ASSERT_TRUE(runUntil([&] { return cp.received == total && sp.received == total; }))
        << cp.received << " " << sp.received;
    EXPECT_FALSE(cp.corrupt);
    EXPECT_FALSE(sp.corrupt);
    EXPECT_EQ(cp.readError, "");
    EXPECT_EQ(sp.readError, "");

    // The moved association ends the connection as its own.
    client->shutdown(true, true);
    ASSERT_TRUE(runUntil([&] { return !sp.readError.empty(); }));
    moved->shutdown(true, true);
    ASSERT_TRUE(runUntil([&] { return cp.complete && sp.complete; }));
    EXPECT_EQ(cp.writeError, "");
    settle();
    EXPECT_EQ(io::SctpIo::liveCount(), 0u);
  }
}

// A few bytes the old association took and had not yet acknowledged: the
// moved one acknowledges them at once, so the peer resends nothing.
TEST_F(ConnTransferAssociation, AnAcknowledgementOwedIsSentOnArrival) {
  auto* serverUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), true);
  auto* clientUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  plat::SharedPtr<io::Dgram> serverPtr(serverUdp), clientPtr(clientUdp);
  serverUdp->connect(clientUdp->myInfo(), nullptr);
  clientUdp->connect(serverUdp->myInfo(), nullptr);
  plat::SharedPtr<io::PortDgramSwitch> serverSwitch(new io::PortDgramSwitch(serverPtr, nullptr));
  plat::SharedPtr<io::PortDgramSwitch> clientSwitch(new io::PortDgramSwitch(clientPtr, nullptr));
  Accepted accepted;
  io::SctpListener listener(serverSwitch, 0, &accepted);
  io::Io* old = connectPeer(clientSwitch, accepted);
  ASSERT_NE(old, nullptr);
  auto* oldAssociation = static_cast<io::SctpIo*>(old);
  auto* clientAssociation = static_cast<io::SctpIo*>(client);
  PatternPeer cp(100), sp(0);
  client->setHandler(&cp);
  // Taken, with its SACK still delayed.
  ASSERT_TRUE(runUntil([&] {
    return oldAssociation->inStream().receiveWindow() < io::SctpInStream::kInitialWindow &&
           oldAssociation->inStream().sackTimer().isRunning();
  }));

  // Nothing reads on the new side until the peer has its answer: no window
  // update stands in for the SACK.
  Receiver receiver;
  Channel channel(&receiver);
  FreshConnection conn;
  smisc::sendTransferRequest(*channel.sender, false, *old, conn);
  std::string error = "none";
  ASSERT_TRUE(runUntil([&] { return channel.replied(&error); }));
  EXPECT_EQ(error, "");
  old->shutdown(false, false);
  ASSERT_NE(receiver.received, nullptr);
  ASSERT_TRUE(runUntil([&] { return clientAssociation->outStream().queueSize() == 0; }));
  EXPECT_EQ(clientAssociation->outStream().chunksResent(), 0u);
  receiver.received->setHandler(&sp);
  ASSERT_TRUE(runUntil([&] { return sp.received == 100; }));
  EXPECT_FALSE(sp.corrupt);
  client->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return !sp.readError.empty(); }));
  receiver.received->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return cp.complete && sp.complete; }));
  settle();
}

std::string u32(uint32_t v) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8)
    s.push_back(char((v >> shift) & 0xff));
  return s;
}

// A bad request for an association gets the failure reply and leaves the
// peer's association alone: the sender still owns it.
TEST_F(ConnTransferAssociation, ABadRequestEndsThatTransferOnly) {
  auto* serverUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), true);
  auto* clientUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  plat::SharedPtr<io::Dgram> serverPtr(serverUdp), clientPtr(clientUdp);
  serverUdp->connect(clientUdp->myInfo(), nullptr);
  clientUdp->connect(serverUdp->myInfo(), nullptr);
  plat::SharedPtr<io::PortDgramSwitch> serverSwitch(new io::PortDgramSwitch(serverPtr, nullptr));
  plat::SharedPtr<io::PortDgramSwitch> clientSwitch(new io::PortDgramSwitch(clientPtr, nullptr));
  Accepted accepted;
  io::SctpListener listener(serverSwitch, 0, &accepted);
  io::Io* server = connectPeer(clientSwitch, accepted);
  ASSERT_NE(server, nullptr);
  PatternPeer cp(0), sp(0);
  client->setHandler(&cp);
  server->setHandler(&sp);

  rdr::MemOutStream saved;
  static_cast<io::SctpIo*>(server)->saveState(saved);
  const std::string good(static_cast<const char*>(saved.data()), saved.length());
  FreshConnection fresh;
  rdr::MemOutStream tail;
  fresh.serialize(tail);
  const std::string conn = std::string(static_cast<const char*>(tail.data()), tail.length()) + '\0';
  // Past the empty flag set: state, heartbeat state, error count, the
  // reported flag, then the ports.
  auto with = [&](size_t at, const std::string& bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    bool udp;  // the descriptor passed: a UDP socket, else a TCP one
    uint32_t type;
    std::string state;
    const char* error;  // the start of the reply's text
  } cases[] = {
      {"truncated", true, 1, good.substr(0, good.size() / 2), ""},
      {"state 9", true, 1, with(1, u32(9)), "Protocol error"},
      {"own port 0", true, 1, with(14, std::string(2, '\0')), "Protocol error"},
      {"a TCP socket for an association", false, 1, good, "Rejected invalid fd"},
      {"a UDP socket for a stream", true, 0, good, "Rejected invalid fd"},
      {"type 2", true, 2, good, "Unknown connection type"},
  };
  int tcpListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(tcpListen, 0);
  io::IpInfo loopback("127.0.0.1", 0);
  ASSERT_EQ(bind(tcpListen, loopback.sockAddr(), loopback.length()), 0);
  ASSERT_EQ(listen(tcpListen, 4), 0);
  io::IpInfo tcpAddr(tcpListen, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Receiver receiver;
    Channel channel(&receiver);
    int fd = -1;
    if (c.udp) {
      fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::connect(fd, clientUdp->myInfo().sockAddr(), clientUdp->myInfo().length()), 0);
    } else {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_EQ(::connect(fd, tcpAddr.sockAddr(), tcpAddr.length()), 0);
    }
    io::fdTransferOut(*channel.sender, fd);
    close(fd);
    const std::string body = std::string(1, '\0') + u32(c.type) + c.state + conn;
    rdr::OutStream& out = channel.sender->getOutStream();
    out.writeBytes("\xC0\xCC\x8F\xF2", 4);
    out.writeU32(uint32_t(body.size()));
    out.writeBytes(body.data(), int(body.size()));
    out.flush();
    std::string error;
    ASSERT_TRUE(runUntil([&] { return channel.replied(&error); }));
    EXPECT_NE(error, "");
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(receiver.received, nullptr);
    ASSERT_TRUE(runUntil([&] { return receiver.gone == 1; }));
    if (!c.udp) {
      const int pending = accept(tcpListen, nullptr, nullptr);
      if (pending >= 0) close(pending);
    }
  }
  close(tcpListen);
  // Nothing reached the peer: both ends still carry data.
  cp.total = sp.total = 100000;
  cp.writable(client);
  sp.writable(server);
  ASSERT_TRUE(runUntil([&] { return cp.received == 100000 && sp.received == 100000; }));
  EXPECT_FALSE(cp.corrupt);
  EXPECT_FALSE(sp.corrupt);
  EXPECT_EQ(static_cast<io::SctpIo*>(client)->state(), io::SctpState::Established);
  client->shutdown(true, true);
  server->shutdown(true, true);
  ASSERT_TRUE(runUntil([&] { return cp.complete && sp.complete; }));
  settle();
}

}  // namespace
