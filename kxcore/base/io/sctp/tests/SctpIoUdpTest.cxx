// A connector and a listener over real UDP sockets on loopback, each end a
// port-keyed switch over its socket, driven by a real event loop.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <string>

#include "PrivateNet.h"
#include "ScopedParam.h"
#include "SctpAssociation.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"

namespace {

using namespace sctptest;

// Runs associations over real sockets, so the limits here are real milliseconds. A test connects
// two loopback sockets, puts a switch on each, and has a listener in place before the connector
// starts; Accepted and Outcome catch the two associations. These are then released from their
// owning pointers and driven through PatternPeer handlers, with runLoop turning the event loop
// until a condition holds. Both ends are shut down before the handlers are expected to complete.
struct Accepted : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { ios.push_back(std::move(io)); }
  std::vector<io::IoPtr> ios;
};

// Holds either the connected io or the error text; the waits test both, so a failed connect ends
// them at once instead of at the limit.
struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { error = e.message(); }
  io::IoPtr io;
  std::string error;
};

// Tests done() before each pass, so a condition that already holds costs no event processing. The
// time is checked after a pass, so a run can exceed limitMs by part of one.
template <class F>
bool runLoop(io::FdSelectManager& mgr, F done, int limitMs = 30000) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    mgr.processEvents(20);
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return false;
  }
  return true;
}

TEST(SctpIoUdp, BytesBothWaysThenShutdown) {
  io::FdSelectManager mgr(true);
  // Port 0 lets the system choose, so the sockets can be connected to each other only after both
  // exist and myInfo() can name the chosen port.
  auto* serverUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  auto* clientUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
  plat::SharedPtr<io::Dgram> serverPtr(serverUdp), clientPtr(clientUdp);
  clientUdp->connect(serverUdp->myInfo(), nullptr);
  serverUdp->connect(clientUdp->myInfo(), nullptr);
  plat::SharedPtr<io::PortDgramSwitch> serverSwitch(new io::PortDgramSwitch(serverPtr, nullptr));
  plat::SharedPtr<io::PortDgramSwitch> clientSwitch(new io::PortDgramSwitch(clientPtr, nullptr));
  Accepted accepted;
  io::SctpListener listener(serverSwitch, 0, &accepted);

  const uint64_t total = 4 << 20;
  PatternPeer cp(total), sp(total);
  Outcome outcome;
  // These are SCTP ports inside the datagrams, unrelated to the UDP ports chosen above.
  io::SctpConnector connector(clientSwitch, 5000, 9899);
  connector.start(&outcome);
  ASSERT_TRUE(runLoop(mgr, [&] { return outcome.io != nullptr || !outcome.error.empty(); }));
  ASSERT_EQ(outcome.error, "");
  ASSERT_EQ(accepted.ios.size(), 1u);
  // release() gives up ownership, because an association deletes itself once it has finished.
  io::Io* client = outcome.io.release();
  io::Io* server = accepted.ios[0].release();
  client->setHandler(&cp);
  server->setHandler(&sp);
  EXPECT_STREQ(client->displayName(), clientUdp->displayName());
  EXPECT_EQ(std::string(server->peerEndpoint().str()), clientUdp->myEndpoint());
  EXPECT_EQ(server->transportDetails()->dgramSwitch().get(), serverSwitch.get());

  ASSERT_TRUE(runLoop(
      mgr, [&] { return cp.received == total && sp.received == total; }, 120000))
      << cp.received << " " << sp.received;
  EXPECT_FALSE(cp.corrupt);
  EXPECT_FALSE(sp.corrupt);

  // The server closes first here, and the client follows once it has seen the end as a read error.
  server->shutdown(true, true);
  ASSERT_TRUE(runLoop(mgr, [&] { return !cp.readError.empty(); }));
  client->shutdown(true, true);
  ASSERT_TRUE(runLoop(mgr, [&] { return cp.complete && sp.complete; }));
  EXPECT_EQ(cp.error, "");
  EXPECT_EQ(sp.error, "");
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

TEST(SctpIoUdp, PacketsTheSocketRefusesGoLaterInOrderAndOnce) {
  // A rate-limited queue on lo and the smallest send buffer: the socket
  // takes a few packets of each burst and refuses the rest, which stay
  // queued in the association.
  ForkedRun r = zeltest::runInPrivateNet("tbf rate 40mbit burst 3000 limit 1000000", [] {
    zeltest::ScopedParam logging("_SctpLogging", "1");
    TraceCapture trace;
    io::FdSelectManager mgr(true);
    auto* serverUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    auto* clientUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> serverPtr(serverUdp), clientPtr(clientUdp);
    clientUdp->connect(serverUdp->myInfo(), nullptr);
    serverUdp->connect(clientUdp->myInfo(), nullptr);
    const int one = 1;
    // Linux raises so small a value to its own minimum. Only the client's socket is squeezed, and
    // only the client has bytes to send.
    ASSERT_EQ(setsockopt(clientUdp->getFd(), SOL_SOCKET, SO_SNDBUF, &one, sizeof(one)), 0);
    plat::SharedPtr<io::PortDgramSwitch> serverSwitch(new io::PortDgramSwitch(serverPtr, nullptr));
    plat::SharedPtr<io::PortDgramSwitch> clientSwitch(new io::PortDgramSwitch(clientPtr, nullptr));
    Accepted accepted;
    io::SctpListener listener(serverSwitch, 0, &accepted);
    const uint64_t total = 2 << 20;
    PatternPeer cp(total), sp(0);
    Outcome outcome;
    io::SctpConnector connector(clientSwitch, 5000, 9899);
    connector.start(&outcome);
    ASSERT_TRUE(runLoop(mgr, [&] { return outcome.io != nullptr || !outcome.error.empty(); }));
    ASSERT_EQ(outcome.error, "");
    ASSERT_EQ(accepted.ios.size(), 1u);
    auto* client = static_cast<io::SctpIo*>(outcome.io.release());
    io::Io* server = accepted.ios[0].release();
    client->setHandler(&cp);
    server->setHandler(&sp);
    ASSERT_TRUE(runLoop(mgr, [&] { return sp.received == total || !cp.writeError.empty(); }, 120000))
        << sp.received;
    EXPECT_FALSE(sp.corrupt);
    // Without a refusal, the zero resends checked next would prove nothing.
    EXPECT_TRUE(trace.has("Datagram dropped from queue"));
    // Nothing was lost on the way: a refused packet is not a retransmission.
    EXPECT_EQ(client->outStream().chunksResent(), 0u);
    // The client may delete itself after this, so its counters are read before.
    client->shutdown(true, true);
    server->shutdown(true, true);
    ASSERT_TRUE(runLoop(mgr, [&] { return cp.complete && sp.complete; }));
    EXPECT_EQ(cp.error, "");
    EXPECT_EQ(sp.error, "");
  });
  // Only a missing private network skips the test; another nonzero status fails it and shows the
  // output.
  if (r.status == zeltest::kPrivateNetMissing) ZEL_SKIP_MISSING() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
