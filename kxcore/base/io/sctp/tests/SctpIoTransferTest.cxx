// An association's state moved to a new association on a new endpoint, as
// connection transfer does between processes, with data in flight.

#include <gtest/gtest.h>

#include <string>

#include "SctpAssociation.h"
#include "rdr/MemInStream.h"

namespace {

using namespace sctptest;

TEST(SctpIoTransfer, DataInFlightArrivesOnceInOrder) {
  struct Case {
    const char* name;
    LinkConditions c;
  } cases[] = {{"clean", {}},
               {"2% loss, reordering", {.loss = 0.02, .reorder = 0.05, .reorderMs = 15}}};
  const uint64_t total = 600000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimNet net(c.c);
    StandInListener listener(net.serverSwitch);
    PatternPeer cp(total), sp(total);
    auto* client = new io::SctpIo(5000, 9899);
    client->setHandler(&cp);
    client->connect(net.clientSwitch, nullptr);
    ASSERT_TRUE(net.runUntil([&] { return !listener.accepted.empty(); }, 60000));
    io::SctpIo* old = listener.accepted[0];
    old->addFlag("incoming");
    old->setHandler(&sp);
    // Move in the middle of the transfer, both ways busy.
    ASSERT_TRUE(
        net.runUntil([&] { return cp.received > total / 3 && sp.received > total / 3; }, 60000));

    rdr::MemOutStream saved;
    old->saveState(saved);
    old->setTransferred();
    const size_t oldSent = net.server->sent.size();
    old->shutdown(false, false);  // dies silently

    auto* endpoint = new SimDgram;
    endpoint->relay = &net.toClient;
    endpoint->ms = &net.ms;
    plat::SharedPtr<io::PortDgramSwitch> sw(
        new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(endpoint), nullptr));
    SimDgram* oldEndpoint = net.server;
    net.server = endpoint;  // the peer's packets now reach the new socket
    struct Restore {
      SimNet& net;
      SimDgram* endpoint;
      ~Restore() { net.server = endpoint; }
    } restore{net, oldEndpoint};

    auto* moved = new io::SctpIo(0, 0);
    rdr::MemInStream in(saved.data(), saved.length());
    moved->loadState(in);
    moved->setDgramSwitch(sw);
    EXPECT_EQ(moved->state(), io::SctpState::Established);
    EXPECT_TRUE(moved->reported());
    EXPECT_TRUE(moved->hasFlag("incoming"));
    EXPECT_TRUE(moved->wantsRead());
    moved->setHandler(&sp);

    ASSERT_TRUE(net.runUntil([&] { return cp.received == total && sp.received == total; }, 300000));
    EXPECT_FALSE(cp.corrupt);
    EXPECT_FALSE(sp.corrupt);
    EXPECT_EQ(oldEndpoint->sent.size(), oldSent);  // nothing more from the old one

    client->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return !sp.readError.empty(); }, 60000));
    moved->shutdown(true, true);
    ASSERT_TRUE(net.runUntil([&] { return cp.complete && sp.complete; }, 60000));
    // Under loss the closing handshake may lose SHUTDOWN or its ACK often
    // enough for the shutdown guard (3 s at most) to end it with an ABORT,
    // after all the data arrived: what this test is about is checked above.
    if (c.c.loss > 0 && cp.error == "Shutdown timed out") {
      EXPECT_EQ(sp.error, "Connection aborted by peer (User Initiated Abort - Shutdown timed out)");
      continue;
    }
    EXPECT_EQ(cp.error, "");
    EXPECT_EQ(sp.error, "");
  }
}

TEST(SctpIoTransfer, BadSavedFormsAreRefused) {
  SimNet net;
  StandInListener listener(net.serverSwitch);
  auto* client = new io::SctpIo(5000, 9899);
  PatternPeer cp;
  client->setHandler(&cp);
  client->connect(net.clientSwitch, nullptr);
  ASSERT_TRUE(net.runUntil([&] { return client->state() == io::SctpState::Established; }, 1000));
  rdr::MemOutStream saved;
  client->saveState(saved);
  const std::string good(saved.data(), saved.length());
  // After the empty flag set (1 byte): state, heartbeat state, error count.
  auto with = [&](size_t at, uint8_t v) {
    std::string s = good;
    s[at] = char(v);
    return s;
  };
  // The send stream's RTO estimator: its four limits, then the RTO as
  // milliseconds x 1000000.
  const size_t rtt = good.find(std::string("\0\0\x0B\xB8\0\0\x03\xE8\0\0\xEA\x60\0\0\0\4", 16));
  ASSERT_NE(rtt, std::string::npos);
  auto at = [&](size_t pos, const std::string& bytes) {
    std::string s = good;
    s.replace(pos, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string form;
  } cases[] = {
      {"RTO bounds inverted", at(rtt + 4, std::string("\0\1\x11\x70", 4))},
      {"RTO maximum beyond the stream's", at(rtt + 8, std::string("\x7F\0\0\0", 4))},
      {"RTO weight 0", at(rtt + 12, std::string(4, '\0'))},
      {"RTO past its maximum", at(rtt + 16, std::string("\x0F\0\0\0\0\0\0\0", 8))},
      {"RTO negative", at(rtt + 16, std::string("\xFF\0\0\0\0\0\0\0", 8))},
      {"truncated", good.substr(0, good.size() - 3)},
      {"state 8", with(4, 8)},
      {"heartbeat state 5", with(8, 5)},
      {"error count 11", with(12, 11)},
      {"own port 0", with(14, 0).replace(15, 1, 1, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* a = new io::SctpIo(0, 0);
    rdr::MemInStream in(c.form.data(), c.form.size());
    EXPECT_THROW(a->loadState(in), plat::Exception);
    delete a;  // never had a handler or a switch
  }
  auto* a = new io::SctpIo(0, 0);
  rdr::MemInStream in(good.data(), good.size());
  a->loadState(in);
  EXPECT_EQ(a->state(), io::SctpState::Established);
  delete a;
  client->shutdown(false, false);
  for (io::SctpIo* accepted : listener.accepted)
    accepted->shutdown(false, false);
}

// Whether the user wanted read events goes with the state: the new
// association reports the end of the connection the same way.
TEST(SctpIoTransfer, SavedStateKeepsWantsRead) {
  for (bool wantRead : {true, false}) {
    SCOPED_TRACE(wantRead);
    SimNet net;
    StandInListener listener(net.serverSwitch);
    auto* client = new io::SctpIo(5000, 9899);
    PatternPeer cp;
    client->setHandler(&cp, wantRead);
    client->connect(net.clientSwitch, nullptr);
    ASSERT_TRUE(net.runUntil([&] { return client->state() == io::SctpState::Established; }, 1000));
    rdr::MemOutStream saved;
    client->saveState(saved);
    auto* a = new io::SctpIo(0, 0);
    rdr::MemInStream in(saved.data(), saved.length());
    a->loadState(in);
    EXPECT_EQ(a->wantsRead(), wantRead);
    delete a;  // never had a handler or a switch
    client->shutdown(false, false);
    for (io::SctpIo* accepted : listener.accepted)
      accepted->shutdown(false, false);
  }
}

}  // namespace
