// The media channel of a connection: a port-keyed datagram channel on the
// association under the connection's Io, over real UDP sockets on loopback.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RfbTestUtil.h"
#include "io/PortDgram.h"
#include "support/TestMediaTransport.h"

namespace rfbtest {
namespace {

// Counts the transport notifications.
class CountingConn : public TestServerConn {
 public:
  CountingConn() : TestServerConn(nullptr) {}
  void transportAvailable() override { notices++; }
  int notices = 0;
};

// Records what arrives on a datagram channel.
class Collector : public io::DgramHandler {
 public:
  void dgramReadable(io::Dgram* d) override {
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      got.push_back(std::string(reinterpret_cast<const char*>(b.data), size_t(b.len)));
  }
  std::vector<std::string> got;
};

std::string portKeys(int own, int peer) {
  return Bytes().u16(own).u16(peer).s;
}

TEST(MediaChannel, OpensOnlyOverADatagramSwitch) {
  struct Case {
    const char* what;
    bool details;
    bool withSwitch;
    bool opens;
  };
  const Case cases[] = {
      {"no transport details", false, false, false},
      {"details without a switch", true, false, false},
      {"details with a switch", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io::FdSelectManager loop(true);
    registerAll();
    TestMediaTransport transport;
    if (!c.withSwitch) transport.dropSwitch();
    MediaMemIo io;
    if (c.details) io.details = &transport;
    CountingConn conn;
    conn.attach(&io);
    const int atStart = conn.notices;
    EXPECT_EQ(atStart, c.details ? 1 : 0);
    conn.openMediaDgram();
    EXPECT_EQ(bool(conn.mediaDgram), c.opens);
    EXPECT_EQ(conn.notices - atStart, c.opens ? 1 : 0);
    // Once open it stays the same channel, without a further notice.
    io::Dgram* first = conn.mediaDgram.get();
    conn.openMediaDgram();
    EXPECT_EQ(conn.mediaDgram.get(), first);
    EXPECT_EQ(conn.notices - atStart, c.opens ? 1 : 0);
    conn.releaseIo();
  }
}

TEST(MediaChannel, WithoutAnIoNothingOpens) {
  registerAll();
  CountingConn conn;
  conn.openMediaDgram();
  EXPECT_FALSE(conn.mediaDgram);
  EXPECT_EQ(conn.notices, 0);
}

TEST(MediaChannel, CarriesPortKeyedDatagramsBothWays) {
  io::FdSelectManager loop(true);
  registerAll();
  TestMediaTransport transport;
  MediaMemIo io;
  io.details = &transport;
  CountingConn conn;
  conn.attach(&io);
  conn.openMediaDgram();
  ASSERT_TRUE(conn.mediaDgram);

  const std::string payload = "rtp packet";
  io::DgramBuf b{int32_t(payload.size()), reinterpret_cast<const unsigned char*>(payload.data())};
  conn.mediaDgram->send(1, &b);
  EXPECT_EQ(transport.receiveAtViewer(), portKeys(5004, 5004) + payload);

  Collector collector;
  conn.mediaDgram->setHandler(&collector);
  // Another key is not this channel's; the media key is.
  transport.sendFromViewer(portKeys(5005, 5004) + "other");
  transport.sendFromViewer(portKeys(5004, 5004) + "media");
  for (int i = 0; i < 200 && collector.got.empty(); i++)
    loop.processEvents(5);
  EXPECT_EQ(collector.got, std::vector<std::string>{"media"});
  conn.mediaDgram->setHandler(nullptr);
  conn.releaseIo();
}

TEST(MediaChannel, ReleasedWithTheConnection) {
  io::FdSelectManager loop(true);
  registerAll();
  TestMediaTransport transport;
  MediaMemIo io;
  io.details = &transport;
  {
    Collector collector;
    CountingConn conn;
    conn.attach(&io);
    conn.openMediaDgram();
    ASSERT_TRUE(conn.mediaDgram);
    conn.mediaDgram->setHandler(&collector);
    conn.releaseIo();
  }
  // The keys are free again: a second holder would stop the process.
  io::PortDgram again(transport.dgramSwitch(), 5004, 5004);
  Collector collector;
  again.setHandler(&collector);
  again.setHandler(nullptr);
}

}  // namespace
}  // namespace rfbtest
