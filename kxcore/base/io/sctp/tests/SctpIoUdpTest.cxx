// A connector and a listener over real UDP sockets on loopback, each end a
// port-keyed switch over its socket, driven by a real event loop.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SctpAssociation.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpListener.h"

namespace {

using namespace sctptest;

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
  io::SctpConnector connector(clientSwitch, 5000, 9899);
  connector.start(&outcome);
  ASSERT_TRUE(runLoop(mgr, [&] { return outcome.io != nullptr || !outcome.error.empty(); }));
  ASSERT_EQ(outcome.error, "");
  ASSERT_EQ(accepted.ios.size(), 1u);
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

  server->shutdown(true, true);
  ASSERT_TRUE(runLoop(mgr, [&] { return !cp.readError.empty(); }));
  client->shutdown(true, true);
  ASSERT_TRUE(runLoop(mgr, [&] { return cp.complete && sp.complete; }));
  EXPECT_EQ(cp.error, "");
  EXPECT_EQ(sp.error, "");
  EXPECT_EQ(io::SctpIo::liveCount(), 0u);
}

}  // namespace
