// Associations over real UDP sockets on loopback, each end a port-keyed
// switch over its socket, driven by a real event loop.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SctpAssociation.h"
#include "io/FdSelectManager.h"
#include "io/UdpDgram.h"

namespace {

using namespace sctptest;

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
  StandInListener listener(serverSwitch);

  const uint64_t total = 4 << 20;
  PatternPeer cp(total), sp(total);
  auto* client = new io::SctpIo(5000, 9899);
  client->setHandler(&cp);
  client->connect(clientSwitch, nullptr);
  ASSERT_TRUE(runLoop(mgr, [&] { return !listener.accepted.empty(); }));
  io::SctpIo* server = listener.accepted[0];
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
