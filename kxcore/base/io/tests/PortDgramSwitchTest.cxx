// The port-keyed switch and plain channels over an in-memory endpoint.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "io/Dgram.h"
#include "io/DgramExceptions.h"
#include "io/FdSelectManager.h"
#include "io/PacketAcceptor.h"
#include "io/PortDgram.h"
#include "io/PortDgramSwitch.h"
#include "io/PortDgramSwitchCallback.h"
#include "plat/SharedPtr.h"

namespace {

// Queued datagrams in, sent datagrams recorded.
class MemDgram : public io::Dgram {
 public:
  // The buffers are joined into one datagram, so a prefix and payload passed separately are
  // recorded as a single entry. A count of 0 records an empty one.
  int send(int count, const io::DgramBuf* bufs) override {
    std::string d;
    for (int i = 0; i < count; i++)
      d.append(reinterpret_cast<const char*>(bufs[i].data), bufs[i].len);
    sent.push_back(d);
    return int(d.size());
  }
  // The call is counted before anything can fail. A requested failure happens once and leaves the
  // queue as it was, so datagrams waiting behind it are still delivered later.
  io::DgramBuf receive() override {
    receives++;
    if (failNext) {
      failNext = false;
      throw plat::Exception("receive failed");
    }
    if (queue.empty()) return {};
    // The returned buffer points into this copy, since popping destroys the queued string. It
    // stays valid until the next datagram is taken.
    current = queue.front();
    queue.pop_front();
    return {int32_t(current.size()), reinterpret_cast<const unsigned char*>(current.data())};
  }
  void setHandler(io::DgramHandler* h) override { handler = h; }
  const char* peerEndpoint() override { return "peer::1"; }
  const char* myEndpoint() override { return "me::2"; }
  int maxPayload() override { return maxPayloadValue; }
  void raiseVerifiedPayload(int) override {}
  void setRtt(int64_t) override {}
  int64_t bandwidth() override { return bandwidthValue; }

  // Stands in for the loop finding the socket readable. The handler is called without a null
  // check, so a switch must be attached first.
  void readable() { handler->dgramReadable(this); }

  std::deque<std::string> queue;
  std::string current;
  std::vector<std::string> sent;
  io::DgramHandler* handler = nullptr;
  int receives = 0;
  bool failNext = false;
  int maxPayloadValue = 1400;
  int64_t bandwidthValue = -1;
};

// Builds the 4-byte prefix, source port then destination port, high byte first: 5004 is 0x138c and
// gives the bytes 13 8c. The casts keep only the low 8 bits of each shifted value.
std::string prefixed(int src, int dst, const std::string& payload) {
  std::string d;
  d += char(src >> 8);
  d += char(src);
  d += char(dst >> 8);
  d += char(dst);
  return d + payload;
}

class RecordingAcceptor : public io::PacketAcceptor {
 public:
  // The packet is recorded before the hook runs, so it counts even when the hook throws or
  // destroys the switch.
  void handlePacket(int length, const unsigned char* bytes) override {
    packets.emplace_back(reinterpret_cast<const char*>(bytes), length);
    if (onPacket) onPacket();
  }
  void handleError(const plat::Exception& e) override { errors.push_back(e.message()); }
  std::vector<std::string> packets;
  std::vector<std::string> errors;
  std::function<void()> onPacket;
};

class CountingCallback : public io::PortDgramSwitchCallback {
 public:
  void noAssociations(io::PortDgramSwitch*) override { calls++; }
  int calls = 0;
};

// Members are initialised in this order, so inner already owns the endpoint when the switch is
// built on it. mem is a plain pointer for the tests to reach the endpoint and must not be deleted.
struct SwitchFixture {
  MemDgram* mem = new MemDgram;
  plat::SharedPtr<io::Dgram> inner{mem};
  plat::SharedPtr<io::PortDgramSwitch> sw;
  explicit SwitchFixture(io::PortDgramSwitchCallback* cb = nullptr)
      : sw(new io::PortDgramSwitch(inner, cb)) {}
};

TEST(PortDgramSwitch, RoutesByExactThenListeningKey) {
  SwitchFixture f;
  RecordingAcceptor listener, association;
  // The first port is matched against the datagram's destination and the second against its
  // source. A source of 0 makes this the listener, which takes whatever has no exact entry for
  // that destination port.
  f.sw->registerAcceptor(&listener, 9899, 0, true);
  f.sw->registerAcceptor(&association, 9899, 50000, true);
  struct Case {
    const char* name;
    std::string datagram;
    RecordingAcceptor* to;  // null: dropped
  } cases[] = {
      {"association", prefixed(50000, 9899, "a"), &association},
      {"other source port", prefixed(50001, 9899, "b"), &listener},
      {"other destination port", prefixed(50000, 9900, "c"), nullptr},
      {"prefix only", prefixed(1, 9899, ""), &listener},
      {"3 bytes", prefixed(1, 9899, "").substr(0, 3), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t l = listener.packets.size(), a = association.packets.size();
    f.mem->queue.push_back(c.datagram);
    f.mem->readable();
    // The comparison adds 1 for the expected receiver and 0 for the other, so a row with a null
    // receiver checks that neither count moved.
    EXPECT_EQ(listener.packets.size(), l + (c.to == &listener));
    EXPECT_EQ(association.packets.size(), a + (c.to == &association));
    if (c.to) {
      EXPECT_EQ(c.to->packets.back(), c.datagram);  // prefix included
    }
  }
  EXPECT_TRUE(f.sw->hasAssociations());
  f.sw->registerAcceptor(&association, 9899, 50000, false);
  // The listener is still registered here: it does not count as an association.
  EXPECT_FALSE(f.sw->hasAssociations());
  // The acceptors are declared after the fixture and so die before the switch; removing them first
  // leaves it no pointers to dead objects.
  f.sw->registerAcceptor(&listener, 9899, 0, false);
}

TEST(PortDgramSwitch, TakesOneBatchPerPass) {
  SwitchFixture f;
  RecordingAcceptor listener;
  f.sw->registerAcceptor(&listener, 7, 0, true);
  for (int i = 0; i < 25; i++)
    f.mem->queue.push_back(prefixed(1, 7, std::to_string(i)));
  f.mem->readable();
  // A pass stops after 20 datagrams even with more waiting, so a busy socket cannot hold the loop.
  // The other 5 of the 25 come with the next pass.
  EXPECT_EQ(listener.packets.size(), 20u);
  f.mem->readable();
  EXPECT_EQ(listener.packets.size(), 25u);
  f.sw->registerAcceptor(&listener, 7, 0, false);
}

TEST(PortDgramSwitch, FailuresGoToEveryAcceptor) {
  SwitchFixture f;
  RecordingAcceptor a, b;
  f.sw->registerAcceptor(&a, 9899, 0, true);
  f.sw->registerAcceptor(&b, 9899, 1234, true);
  f.mem->failNext = true;
  f.mem->readable();  // not raised further
  EXPECT_EQ(a.errors, std::vector<std::string>{"receive failed"});
  EXPECT_EQ(b.errors, std::vector<std::string>{"receive failed"});
  f.sw->notifyAll(io::DgramAbortException("UDP configuration changed"));
  EXPECT_EQ(b.errors.back(), "UDP configuration changed");
  // A receiver that fails ends the pass; the switch stays usable.
  a.onPacket = [] { throw plat::Exception("bad packet"); };
  // The first datagram makes the listener throw, so the second must stay queued for the pass after
  // the hook is cleared.
  f.mem->queue.push_back(prefixed(1, 9899, "x"));
  f.mem->queue.push_back(prefixed(1, 9899, "y"));
  f.mem->readable();
  EXPECT_EQ(a.packets.size(), 1u);
  // The datagram was for the listener alone, yet the other acceptor hears of the failure too.
  EXPECT_EQ(b.errors.back(), "bad packet");
  a.onPacket = nullptr;
  f.mem->readable();
  EXPECT_EQ(a.packets.size(), 2u);
  f.sw->registerAcceptor(&a, 9899, 0, false);
  f.sw->registerAcceptor(&b, 9899, 1234, false);
}

TEST(PortDgramSwitch, ReportsNoAssociationsOnTheNextPass) {
  io::FdSelectManager mgr(true);
  CountingCallback cb;
  SwitchFixture f(&cb);
  RecordingAcceptor listener, a1, a2;
  f.sw->registerAcceptor(&listener, 9899, 0, true);
  f.sw->registerAcceptor(&a1, 9899, 1000, true);
  f.sw->registerAcceptor(&a2, 9899, 2000, true);
  f.sw->registerAcceptor(&a1, 9899, 1000, false);  // another association remains
  io_test::runPasses(mgr);
  EXPECT_EQ(cb.calls, 0);
  // The last association goes here. The listener stays registered and does not hold the report
  // back.
  f.sw->registerAcceptor(&a2, 9899, 2000, false);
  EXPECT_EQ(cb.calls, 0);  // not from inside the call
  io_test::runPasses(mgr);
  EXPECT_EQ(cb.calls, 1);
  f.sw->registerAcceptor(&listener, 9899, 0, false);
}

TEST(PortDgramSwitch, AcceptorMayDestroyTheSwitch) {
  MemDgram* mem = new MemDgram;
  plat::SharedPtr<io::Dgram> inner(mem);
  // The reference itself lives on the heap so that the hook can delete it in the middle of a
  // delivery.
  auto* sw = new plat::SharedPtr<io::PortDgramSwitch>(new io::PortDgramSwitch(inner, nullptr));
  RecordingAcceptor listener;
  (*sw)->registerAcceptor(&listener, 9899, 0, true);
  // Unregisters first, then gives up the test's reference, all while the switch is still inside
  // its read pass. The acceptor itself outlives the switch.
  listener.onPacket = [&] {
    (*sw)->registerAcceptor(&listener, 9899, 0, false);
    delete sw;
  };
  for (int i = 0; i < 3; i++)
    mem->queue.push_back(prefixed(1, 9899, "x"));
  mem->readable();
  EXPECT_EQ(listener.packets.size(), 1u);
  EXPECT_EQ(mem->receives, 1);  // no receive after the switch went
  // inner keeps the endpoint alive, so this can check that the departed switch unhooked itself and
  // left no dangling handler.
  EXPECT_EQ(mem->handler, nullptr);
}

TEST(PortDgram, AddsAndStripsThePortPrefix) {
  SwitchFixture f;
  io::PortDgram channel(f.sw, 5004, 5004);
  struct Reader : io::DgramHandler {
    // Reads twice per delivery: the first call gives the payload without its prefix, the second
    // must find nothing, since one delivery carries one datagram. secondEmpty reflects the latest
    // delivery only.
    void dgramReadable(io::Dgram* d) override {
      io::DgramBuf first = d->receive();
      got.emplace_back(reinterpret_cast<const char*>(first.data), first.len);
      secondEmpty = d->receive().data == nullptr;
    }
    std::vector<std::string> got;
    bool secondEmpty = false;
  } reader;
  channel.setHandler(&reader);

  std::string payload(100, 'p');
  io::DgramBuf b{int32_t(payload.size()), reinterpret_cast<const unsigned char*>(payload.data())};
  channel.send(1, &b);
  ASSERT_EQ(f.mem->sent.size(), 1u);
  EXPECT_EQ(f.mem->sent[0].size(), 104u);
  // Both ports are 5004, or 0x138c. The literal works because no byte is zero; a port such as 80
  // would cut the string short.
  EXPECT_EQ(f.mem->sent[0].substr(0, 4), std::string("\x13\x8c\x13\x8c"));
  // No buffers still means a datagram: the prefix goes out alone.
  channel.send(0, nullptr);
  EXPECT_EQ(f.mem->sent[1], std::string("\x13\x8c\x13\x8c"));

  f.mem->queue.push_back(prefixed(5004, 5004, "rtp"));
  // Source port 5005 has no entry and there is no listener, so this one is dropped. The bare
  // prefix after it is delivered as an empty payload.
  f.mem->queue.push_back(prefixed(5005, 5004, "other"));
  f.mem->queue.push_back(prefixed(5004, 5004, ""));
  f.mem->readable();
  EXPECT_EQ(reader.got, (std::vector<std::string>{"rtp", ""}));
  EXPECT_TRUE(reader.secondEmpty);
  EXPECT_EQ(channel.receive().data, nullptr);  // outside a delivery
  // The reader is declared after the channel and dies first, so it is detached here.
  channel.setHandler(nullptr);
}

TEST(PortDgram, SizesLeaveRoomForThePrefix) {
  struct Case {
    int innerMax;
    int64_t innerBandwidth;
    int max;
    // The prefix takes 4 bytes from the payload, never going below 0: 104 leaves 100, and 2 leaves
    // 0. A bandwidth of 1000 is ten payloads of 100 bytes, and 4 bytes for each leaves 960. A
    // bandwidth of -1 passes through unchanged, and so does 1000 when no payload fits.
    int64_t bandwidth;
  } cases[] = {
      {2, -1, 0, -1},
      {104, 1000, 100, 960},
      {4, 1000, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.innerMax);
    SwitchFixture f;
    f.mem->maxPayloadValue = c.innerMax;
    f.mem->bandwidthValue = c.innerBandwidth;
    io::PortDgram channel(f.sw, 1, 2);
    EXPECT_EQ(channel.maxPayload(), c.max);
    EXPECT_EQ(channel.bandwidth(), c.bandwidth);
    EXPECT_STREQ(channel.peerEndpoint(), "peer::1");
    EXPECT_STREQ(channel.resolvedPeerEndpoint(), "peer::1");
  }
}

}  // namespace
