// Datagram endpoints over real UDP sockets on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "LossyNet.h"
#include "PrivateNet.h"
#include "io/Dgram.h"
#include "io/DgramExceptions.h"
#include "io/FdSelectManager.h"
#include "io/GroSegments.h"
#include "io/IpInfo.h"
#include "io/PktInfo.h"
#include "io/UdpDgram.h"

namespace {

using io_test::LogCapture;
using io_test::ScopedParam;

io::DgramBuf buf(const std::string& s) {
  return {static_cast<int32_t>(s.size()), reinterpret_cast<const unsigned char*>(s.data())};
}

std::string text(io::DgramBuf d) {
  return d.data ? std::string(reinterpret_cast<const char*>(d.data), d.len) : std::string();
}

// A bound loopback endpoint and a connected one talking to it.
struct LoopbackPair {
  io::UdpDgram server{io::IpInfo("127.0.0.1", 0), false};
  io::UdpDgram client{io::IpInfo("127.0.0.1", 0), false};
  LoopbackPair() { client.connect(server.myInfo(), nullptr); }
};

// Waits until a datagram is queued on the socket, before the endpoint has
// had a chance to take or drop it.
bool queuedSoon(io::UdpDgram& d) {
  pollfd p{d.getFd(), POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

// The next datagram that the endpoint delivers: from those it took from the
// socket before, or once one is queued.
io::DgramBuf receiveSoon(io::UdpDgram& d, io::IpInfo* from = nullptr, io::PktInfo* pkt = nullptr) {
  do {
    io::DgramBuf r = d.recvFrom(from, pkt);
    if (r.data) return r;
  } while (queuedSoon(d));
  return {};
}

TEST(ScaleBySize, LeavesPayloadShare) {
  struct Case {
    int64_t value;
    int32_t payload, overhead;
    int64_t expected;
  } cases[] = {
      {-1, 100, 4, -1},     // no figure stays no figure
      {1000, 0, 4, 1000},   // no payload size: unchanged
      {1000, 100, 4, 960},  // 4 of every 100 bytes are header
      {1000, 3, 4, -333},   // truncating 64-bit arithmetic, as given
      {int64_t(1) << 40, 1000, 28, (int64_t(1) << 40) - (int64_t(1) << 40) * 28 / 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(io::scaleBySize(c.value, c.payload, c.overhead), c.expected);
  }
}

TEST(DgramExceptions, MessagesAndTypes) {
  io::DgramFragException frag;
  io::DgramDropException drop;
  io::DgramAbortException abort("UDP configuration changed");
  struct Case {
    const plat::Exception& e;
    const char* message;
    const char* type;
  } cases[] = {
      {frag, "Datagram exceeds MTU", "DgramFragmentation"},
      {drop, "Datagram dropped from queue", "DgramDrop"},
      {abort, "UDP configuration changed", "DgramAbort"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(c.e.message(), c.message);
    EXPECT_STREQ(c.e.type(), c.type);
  }
}

TEST(UdpDgram, BufferListArrivesAsOneDatagram) {
  LoopbackPair p;
  std::string a = "head:", b = "body", c = std::string(300, 'x');
  io::DgramBuf bufs[] = {buf(a), buf(b), buf(c)};
  EXPECT_EQ(p.client.send(3, bufs), int(a.size() + b.size() + c.size()));
  io::IpInfo from;
  EXPECT_EQ(text(receiveSoon(p.server, &from)), a + b + c);
  EXPECT_TRUE(from == p.client.myInfo());
  EXPECT_EQ(p.server.receive().data, nullptr);  // nothing waiting: no exception
}

TEST(UdpDgram, ManyBuffersBeyondTheStackArray) {
  LoopbackPair p;
  std::vector<std::string> parts;
  for (int i = 0; i < 9; i++)
    parts.push_back(std::string(1, char('a' + i)));
  std::vector<io::DgramBuf> bufs;
  for (auto& s : parts)
    bufs.push_back(buf(s));
  p.client.send(int(bufs.size()), bufs.data());
  EXPECT_EQ(text(receiveSoon(p.server)), "abcdefghi");
}

// A batch of datagrams: datagram i is "<i>:" and filler, cut into pieces.
struct Batch {
  std::vector<std::string> texts;
  std::vector<std::vector<io::DgramBuf>> pieces;
  std::vector<io::DgramMsg> msgs;
  // manyPiecesEvery: every n-th datagram has 8 pieces, more than one send
  // call's headers hold room for.
  Batch(int count, int size, int manyPiecesEvery = 0) {
    for (int i = 0; i < count; i++) {
      std::string t = std::to_string(i) + ":";
      t.resize(size_t(size + i % 7), char('a' + i % 26));
      texts.push_back(t);
    }
    for (int i = 0; i < count; i++) {
      const int n = manyPiecesEvery > 0 && i % manyPiecesEvery == 0 ? 8 : 1 + i % 2;
      const std::string& t = texts[size_t(i)];
      std::vector<io::DgramBuf> v;
      for (int k = 0; k < n; k++) {
        const size_t from = t.size() * size_t(k) / size_t(n), to = t.size() * size_t(k + 1) / size_t(n);
        v.push_back({int32_t(to - from), reinterpret_cast<const unsigned char*>(t.data() + from)});
      }
      pieces.push_back(std::move(v));
    }
    for (auto& v : pieces)
      msgs.push_back({int(v.size()), v.data()});
  }
  int size() const { return int(msgs.size()); }
};

struct BatchCase {
  const char* name;
  int count;
  int manyPiecesEvery;
  bool unconnected;  // sent with sendBatchTo from a bound socket
};
const BatchCase kBatches[] = {
    {"one datagram", 1, 0, false},
    {"one system call", 40, 0, false},
    {"more than one system call takes", 150, 0, false},
    {"some of many pieces", 30, 4, false},
    {"all of many pieces", 5, 1, false},
    {"to a destination", 100, 0, true},
};

TEST(UdpDgram, BatchArrivesWholeAndInOrder) {
  for (const auto& c : kBatches) {
    SCOPED_TRACE(c.name);
    LoopbackPair p;
    Batch b(c.count, 300, c.manyPiecesEvery);
    io::UdpDgram bound(io::IpInfo("127.0.0.1", 0), false);
    if (c.unconnected)
      EXPECT_EQ(bound.sendBatchTo(b.size(), b.msgs.data(), p.server.myInfo(), nullptr), b.size());
    else
      EXPECT_EQ(p.client.sendBatch(b.size(), b.msgs.data()), b.size());
    for (int i = 0; i < b.size(); i++) {
      io::IpInfo from;
      ASSERT_EQ(text(receiveSoon(p.server, &from)), b.texts[size_t(i)]) << i;
      EXPECT_TRUE(from == (c.unconnected ? bound.myInfo() : p.client.myInfo()));
    }
  }
}

// Datagrams in runs of one size, a shorter one now and then (which ends a
// run), a large lone one (as a path MTU probe) before smaller ones; each
// in one to three pieces.
struct Runs : Batch {
  explicit Runs(int count) : Batch(0, 0) {
    for (int i = 0; i < count; i++) {
      const size_t size = i % 37 == 36 ? 1400 : i % 17 == 16 ? 500 + size_t(i) : 1200;
      std::string t = std::to_string(i) + ":";
      t.resize(size, char('a' + i % 26));
      texts.push_back(t);
    }
    for (int i = 0; i < count; i++) {
      const std::string& t = texts[size_t(i)];
      const int n = 1 + i % 3;
      std::vector<io::DgramBuf> v;
      for (int k = 0; k < n; k++) {
        const size_t from = t.size() * size_t(k) / size_t(n), to = t.size() * size_t(k + 1) / size_t(n);
        v.push_back({int32_t(to - from), reinterpret_cast<const unsigned char*>(t.data() + from)});
      }
      pieces.push_back(std::move(v));
    }
    for (auto& v : pieces)
      msgs.push_back({int(v.size()), v.data()});
  }
};

// Whether lo here hands a run sent with UDP_SEGMENT to a socket with
// receive coalescing on as one read (it does where lo has UDP segmentation
// offload, as it has by default).
bool loPassesRunsWhole() {
  const int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  const int on = 1, size = 1000;
  bool whole = false;
  if (bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
      setsockopt(rx, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0 &&
      setsockopt(tx, SOL_UDP, UDP_SEGMENT, &size, sizeof(size)) == 0) {
    std::string run(3000, 'r');
    if (sendto(tx, run.data(), run.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a)) ==
        ssize_t(run.size())) {
      pollfd p{rx, POLLIN, 0};
      char got[4096];
      whole = poll(&p, 1, 10000) == 1 && recv(rx, got, sizeof(got), 0) == ssize_t(run.size());
    }
  }
  close(rx);
  close(tx);
  return whole;
}

TEST(GroSegments, ReadIsCutIntoItsDatagrams) {
  // A coalesced read: datagrams of the segment size, the last may be
  // shorter; without a size, or with one not below the read, one datagram.
  struct Case {
    const char* name;
    int len, segmentSize;
    std::vector<int> sizes;
  } cases[] = {
      {"shorter last", 3500, 1200, {1200, 1200, 1100}},
      {"one byte last", 2401, 1200, {1200, 1200, 1}},
      {"even", 3600, 1200, {1200, 1200, 1200}},
      {"one shorter than the size", 700, 1200, {700}},
      {"exactly the size", 1200, 1200, {1200}},
      {"not coalesced", 3500, 0, {3500}},
      {"nothing read", 0, 1200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(size_t(c.len));
    for (size_t i = 0; i < bytes.size(); i++)
      bytes[i] = static_cast<unsigned char>(i * 7);
    io::GroSegments s({c.len, bytes.data()}, c.segmentSize);
    EXPECT_EQ(s.left(), int(c.sizes.size()));
    const unsigned char* at = bytes.data();
    for (size_t k = 0; k < c.sizes.size(); k++) {
      ASSERT_FALSE(s.done());
      io::DgramBuf d = s.next();
      EXPECT_EQ(d.len, c.sizes[k]) << k;
      EXPECT_EQ(d.data, at) << k;
      at += d.len;
      EXPECT_EQ(s.left(), int(c.sizes.size() - k - 1));
    }
    EXPECT_TRUE(s.done());
    EXPECT_EQ(s.next().data, nullptr);
  }
}

TEST(UdpDgram, RunsOfOneSizeArriveAsTheirDatagrams) {
  // Runs of one size go to the kernel as one message it cuts; the receiver
  // still gets every datagram whole, in order, from where it was sent,
  // whether it takes a run in one read (receive coalescing, on its socket
  // or on one it adopted) or datagram by datagram. And where the kernel
  // refuses to cut (no UDP checksum on the socket), the datagrams go one by
  // one, and after a few such batches they do so without asking.
  const bool whole = loPassesRunsWhole();
  struct Case {
    const char* name;
    bool unconnected;  // from a wildcard socket, with packet information
    bool refused;
    enum { kOneByOne, kCoalesced, kAdopted } receive;
  } cases[] = {
      {"connected", false, false, Case::kOneByOne},
      {"to a destination with packet information", true, false, Case::kOneByOne},
      {"cutting refused", false, true, Case::kOneByOne},
      {"connected, coalesced", false, false, Case::kCoalesced},
      {"to a destination with packet information, coalesced", true, false, Case::kCoalesced},
      {"cutting refused, coalesced", false, true, Case::kCoalesced},
      {"connected, coalesced on an adopted socket", false, false, Case::kAdopted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair p;
    std::unique_ptr<io::UdpDgram> adopted;
    if (c.receive != Case::kOneByOne) {
      ASSERT_TRUE(p.server.enableGro());
    }
    if (c.receive == Case::kAdopted)
      adopted = std::make_unique<io::UdpDgram>(dup(p.server.getFd()));
    io::UdpDgram& receiver = adopted ? *adopted : p.server;
    EXPECT_EQ(receiver.groEnabled(), c.receive != Case::kOneByOne);
    io::UdpDgram wildcard(AF_INET, 0, false);
    wildcard.enablePktInfo(true);
    io::UdpDgram& sender = c.unconnected ? wildcard : p.client;
    if (c.refused) {
      const int on = 1;
      ASSERT_EQ(setsockopt(sender.getFd(), SOL_SOCKET, SO_NO_CHECK, &on, sizeof(on)), 0);
    }
    io::PktInfo from127002;
    {
      // Packet information naming 127.0.0.2, as a datagram to it carries.
      io::UdpDgram probe(io::IpInfo("127.0.0.1", 0), false);
      std::string hello = "hello";
      io::DgramBuf h = buf(hello);
      probe.sendTo(1, &h, io::IpInfo("127.0.0.2", wildcard.myInfo().getPort()), nullptr);
      ASSERT_EQ(text(receiveSoon(wildcard, nullptr, &from127002)), hello);
    }
    Runs r(40);  // what a receive buffer of the default size holds
    for (int batch = 0; batch < 10; batch++) {
      SCOPED_TRACE(batch);
      if (c.unconnected)
        ASSERT_EQ(sender.sendBatchTo(r.size(), r.msgs.data(), p.server.myInfo(), &from127002),
                  r.size());
      else
        ASSERT_EQ(sender.sendBatch(r.size(), r.msgs.data()), r.size());
      for (int i = 0; i < r.size(); i++) {
        io::IpInfo from;
        ASSERT_EQ(text(receiveSoon(receiver, &from)), r.texts[size_t(i)]) << i;
        if (c.unconnected)
          EXPECT_STREQ(from.getHostStr(), "127.0.0.2");
        else
          EXPECT_TRUE(from == p.client.myInfo());
      }
      EXPECT_EQ(receiver.receive().data, nullptr);
    }
    EXPECT_EQ(sender.segmentation(), !c.refused);
    // Runs crossed in one read only where they were sent as runs.
    EXPECT_EQ(receiver.coalescedReads() > 0, c.receive != Case::kOneByOne && !c.refused && whole);
  }
}

TEST(UdpDgram, InTheLossyNetworkEveryDatagramOfARunMeetsTheRuleAlone) {
  // The kernel loss of the tests and benchmarks is an nft rule on input:
  // it is fair only if a run sent in one call crosses lo datagram by
  // datagram, receive coalescing or not. An nft counter in its place
  // counts each one, and no read holds more than one.
  constexpr int kCannotRun = 77;
  ForkedRun r = runForked({1, 2}, [] {
    const std::string& why = zeltest::enterLossyNet();
    const char* rules =
        "flush ruleset\n"
        "table inet zelcount {\n"
        "  chain input {\n"
        "    type filter hook input priority 0; policy accept;\n"
        "    meta l4proto udp counter\n"
        "  }\n"
        "}\n";
    FILE* nft = why.empty() ? popen("nft -f - 2>&1", "w") : nullptr;
    if (nft) fputs(rules, nft);
    if (!nft || pclose(nft) != 0) {
      printf("%s\n", why.empty() ? "nft refused the counter" : why.c_str());
      fflush(stdout);
      _exit(kCannotRun);
    }
    ASSERT_TRUE(zeltest::lossyNetOffloadOff());
    LoopbackPair p;
    ASSERT_TRUE(p.server.enableGro());
    Runs runs(40);
    constexpr int kBatches = 25;
    for (int batch = 0; batch < kBatches; batch++) {
      ASSERT_EQ(p.client.sendBatch(runs.size(), runs.msgs.data()), runs.size());
      for (int i = 0; i < runs.size(); i++)
        ASSERT_EQ(text(receiveSoon(p.server)), runs.texts[size_t(i)]) << batch << " " << i;
    }
    EXPECT_TRUE(p.client.segmentation());
    EXPECT_EQ(p.server.coalescedReads(), 0u);
    FILE* list = popen("nft list chain inet zelcount input 2>&1", "r");
    ASSERT_NE(list, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, list))
      out += line;
    pclose(list);
    const size_t at = out.find("packets ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(std::stoll(out.substr(at + 8)), int64_t(kBatches) * runs.size()) << out;
  });
  if (r.status == kCannotRun) ZEL_SKIP_MISSING() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(UdpDgram, BatchSkipsWhatTheTestSettingsDrop) {
  ScopedParam mtu("_UdpMtu", "310");
  ASSERT_TRUE(mtu.ok());
  LoopbackPair p;
  Batch b(20, 300);  // datagram i has 300 + i % 7 bytes
  EXPECT_EQ(p.client.sendBatch(b.size(), b.msgs.data()), b.size());
  for (int i = 0; i < b.size(); i++) {
    if (b.texts[size_t(i)].size() > 310) continue;
    ASSERT_EQ(text(receiveSoon(p.server)), b.texts[size_t(i)]) << i;
  }
  EXPECT_EQ(p.server.receive().data, nullptr);
}

TEST(UdpDgram, BatchStopsAtAFullQueueAndTheRestFollowsInOrder) {
  // A rate-limited queue on lo holds what a socket with the smallest send
  // buffer has sent, so the socket refuses more after a few datagrams.
  ForkedRun r = zeltest::runInPrivateNet("tbf rate 8mbit burst 1600 limit 1000000", [] {
    LoopbackPair p;
    const int one = 1;
    ASSERT_EQ(setsockopt(p.client.getFd(), SOL_SOCKET, SO_SNDBUF, &one, sizeof(one)), 0);
    Batch b(64, 1000);
    int sent = p.client.sendBatch(b.size(), b.msgs.data());
    EXPECT_GE(sent, 1);
    EXPECT_LT(sent, b.size());  // a partial result
    // Sending the rest at once meets the full queue: at once, or after what
    // the queue let go of meanwhile (a busy machine may pause this thread
    // between the calls for longer than a datagram takes to drain).
    bool refused = false;
    while (!refused && sent < b.size()) {
      try {
        sent += p.client.sendBatch(b.size() - sent, b.msgs.data() + sent);
      } catch (io::DgramDropException&) {
        refused = true;
      }
    }
    EXPECT_TRUE(refused);
    for (int tries = 0; sent < b.size() && tries < 10000; tries++) {
      pollfd w{p.client.getFd(), POLLOUT, 0};
      poll(&w, 1, 1000);
      try {
        sent += p.client.sendBatch(b.size() - sent, b.msgs.data() + sent);
      } catch (io::DgramDropException&) {
      }
    }
    ASSERT_EQ(sent, b.size());
    for (int i = 0; i < b.size(); i++)
      ASSERT_EQ(text(receiveSoon(p.server)), b.texts[size_t(i)]) << i;
  });
  if (r.status == zeltest::kPrivateNetMissing) ZEL_SKIP_MISSING() << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(UdpDgram, DatagramFillingTheBufferIsDiscardedAndTheBufferGrows) {
  LoopbackPair p;
  LogCapture log("UdpDgram");
  std::string big(3000, 'q');
  io::DgramBuf b = buf(big);
  p.client.send(1, &b);
  ASSERT_TRUE(queuedSoon(p.server));
  EXPECT_EQ(p.server.receive().data, nullptr);
  EXPECT_TRUE(log.has("discarding possibly truncated datagram of length 2048"));
  EXPECT_EQ(p.server.recvBufSize(), 4096);
  p.client.send(1, &b);
  EXPECT_EQ(text(receiveSoon(p.server)), big);
}

TEST(UdpDgram, ZeroLengthDatagramIsNeverDelivered) {
  LoopbackPair p;
  p.client.send(0, nullptr);
  std::string s = "after";
  io::DgramBuf b = buf(s);
  p.client.send(1, &b);
  EXPECT_EQ(text(receiveSoon(p.server)), "after");
}

TEST(UdpDgram, RefusedDestinations) {
  struct Case {
    const char* host;
    int port;
    const char* error;  // null: accepted
  } cases[] = {
      {"239.1.2.3", 5000, "Bad UDP address 239.1.2.3::5000"},
      {"224.0.0.1", 5000, "Bad UDP address 224.0.0.1::5000"},
      {"ff02::1", 5000, "Bad UDP address [ff02::1]::5000"},
      {"192.0.2.1", 53, "Bad UDP port 192.0.2.1::53"},
      {"192.0.2.1", 1023, "Bad UDP port 192.0.2.1::1023"},
      {"192.0.2.1", 1024, nullptr},
      {"223.255.255.255", 5000, nullptr},
  };
  io::UdpDgram d(io::IpInfo("127.0.0.1", 0), false);
  std::string s = "x";
  io::DgramBuf b = buf(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    io::IpInfo dest(c.host, c.port);
    if (!c.error) {
      EXPECT_NO_THROW(d.checkDestination(dest));
      continue;
    }
    try {
      d.sendTo(1, &b, dest, nullptr);
      ADD_FAILURE() << "sent";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
    io::UdpDgram fresh(io::IpInfo("127.0.0.1", 0), false);
    try {
      fresh.connect(dest, nullptr);
      ADD_FAILURE() << "connected";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
    EXPECT_FALSE(fresh.isConnected());
  }
}

TEST(UdpDgram, MisuseIsRefused) {
  LoopbackPair p;
  std::string s = "x";
  io::DgramBuf b = buf(s);
  io::UdpDgram other(io::IpInfo("127.0.0.1", 0), false);
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* error;
  } cases[] = {
      {"unconnected send", [&] { p.server.send(1, &b); }, "send(): UDP socket not connected"},
      {"connected to another", [&] { p.client.sendTo(1, &b, other.myInfo(), nullptr); },
       "send(): UDP socket connected to another peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
  // To its own peer a connected socket sends.
  EXPECT_EQ(p.client.sendTo(1, &b, p.server.myInfo(), nullptr), 1);
}

TEST(UdpDgram, ConnectionRefusedSurfacesAsSystemError) {
  int port;
  {
    io::UdpDgram closed(io::IpInfo("127.0.0.1", 0), false);
    port = closed.myInfo().getPort();
  }
  io::UdpDgram d(io::IpInfo("127.0.0.1", 0), false);
  d.connect(io::IpInfo("127.0.0.1", port), nullptr);
  std::string s = "x";
  io::DgramBuf b = buf(s);
  d.send(1, &b);
  int err = 0;
  for (int i = 0; i < 200 && !err; i++) {
    try {
      d.receive();
      usleep(1000);
    } catch (plat::SystemException& e) {
      err = e.errorNumber();
      EXPECT_STREQ(e.message(), "recvfrom(): Connection refused (111)");
    }
  }
  EXPECT_EQ(err, ECONNREFUSED);
}

TEST(UdpDgram, TestDropSettings) {
  std::string small(400, 's'), large(600, 'l');
  io::DgramBuf bs = buf(small), bl = buf(large);
  {
    ScopedParam mtu("_UdpMtu", "500");
    ASSERT_TRUE(mtu.ok());
    LoopbackPair p;
    EXPECT_EQ(p.client.send(1, &bl), 0);  // not sent
    p.client.send(1, &bs);
    EXPECT_EQ(text(receiveSoon(p.server)), small);
  }
  {
    ScopedParam loss("_UdpLossRate", "100");
    ASSERT_TRUE(loss.ok());
    LoopbackPair lossy;  // both ends lose everything, each way
    io::UdpDgram lossyReceiver(io::IpInfo("127.0.0.1", 0), false);
    ScopedParam none("_UdpLossRate", "0");
    io::UdpDgram lossless(io::IpInfo("127.0.0.1", 0), false);
    // Lost on sending: nothing goes out.
    for (int i = 0; i < 10; i++)
      EXPECT_EQ(lossy.client.sendTo(1, &bs, lossy.server.myInfo(), nullptr), 0);
    EXPECT_EQ(lossyReceiver.sendTo(1, &bs, lossless.myInfo(), nullptr), 0);
    // Lost on receiving: it arrives and is dropped.
    lossless.sendTo(1, &bs, lossyReceiver.myInfo(), nullptr);
    ASSERT_TRUE(queuedSoon(lossyReceiver));
    EXPECT_EQ(lossyReceiver.receive().data, nullptr);
    EXPECT_EQ(lossy.server.receive().data, nullptr);
    EXPECT_EQ(lossless.receive().data, nullptr);
    // Without the setting the same path works.
    io::UdpDgram control(io::IpInfo("127.0.0.1", 0), false);
    control.sendTo(1, &bs, lossless.myInfo(), nullptr);
    EXPECT_EQ(text(receiveSoon(lossless)), small);
  }
}

TEST(UdpDgram, VerifiedPayloadOnlyRises) {
  io::UdpDgram d(io::IpInfo("127.0.0.1", 0), false);
  EXPECT_EQ(d.verifiedPayload(), 0);
  d.raiseVerifiedPayload(1300);
  d.raiseVerifiedPayload(1200);
  EXPECT_EQ(d.verifiedPayload(), 1300);
  d.setRtt(12345);
  EXPECT_EQ(d.rtt(), 12345);
  EXPECT_EQ(d.bandwidth(), -1);
}

TEST(UdpDgram, PayloadSizes) {
  io::UdpDgram v4(io::IpInfo("127.0.0.1", 0), false);
  EXPECT_EQ(v4.maxPayloadTo(nullptr), 972);
  EXPECT_EQ(v4.maxPayload(), 972);  // not connected: no path
  io::IpInfo lo("127.0.0.1", 9);
  int mtu = v4.maxPayloadTo(&lo);
  EXPECT_GT(mtu, 972);  // loopback's MTU is far above the fallback
  try {
    io::UdpDgram v6(io::IpInfo("::1", 0), false);
    EXPECT_EQ(v6.maxPayloadTo(nullptr), 1232);
  } catch (plat::SystemException&) {
    // no IPv6 loopback here
  }
}

TEST(UdpDgram, TextsOfAConnectedEndpoint) {
  io::UdpDgram server(io::IpInfo("127.0.0.1", 0), false);
  io::UdpDgram client(io::IpInfo("127.0.0.1", 0), false);
  EXPECT_EQ(client.peerEndpoint(), nullptr);
  int port = server.myInfo().getPort();
  client.connect(server.myInfo(), "viewer.example");
  std::string p = std::to_string(port);
  EXPECT_EQ(std::string(client.peerEndpoint()), "viewer.example::" + p);
  EXPECT_EQ(std::string(client.resolvedPeerEndpoint()), "127.0.0.1::" + p);
  EXPECT_EQ(std::string(client.peerAddress()), "127.0.0.1");
  EXPECT_EQ(std::string(client.displayName()), "viewer.example::" + p + " (UDP)");
  EXPECT_EQ(std::string(client.myEndpoint()), client.myInfo().getName());

  // An adopted connected socket knows its peer from the kernel.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::connect(fd, server.myInfo().sockAddr(), server.myInfo().length()), 0);
  io::UdpDgram adopted(fd);
  EXPECT_TRUE(adopted.isConnected());
  EXPECT_EQ(std::string(adopted.peerEndpoint()), "127.0.0.1::" + p);
}

TEST(UdpDgram, PacketInfoRepliesFromTheAddressUsed) {
  io::UdpDgram wildcard(AF_INET, 0, false);
  wildcard.enablePktInfo(true);
  EXPECT_TRUE(io::PktInfo::isEnabled(wildcard.getFd(), AF_INET));
  int port = wildcard.myInfo().getPort();
  io::UdpDgram client(io::IpInfo("127.0.0.1", 0), false);
  std::string s = "hello";
  io::DgramBuf b = buf(s);
  client.sendTo(1, &b, io::IpInfo("127.0.0.2", port), nullptr);
  io::IpInfo from;
  io::PktInfo pkt;
  ASSERT_EQ(text(receiveSoon(wildcard, &from, &pkt)), s);
  ASSERT_EQ(pkt.family(), AF_INET);
  EXPECT_EQ(std::string(pkt.localInfo(port).getName()), "127.0.0.2::" + std::to_string(port));

  wildcard.sendTo(1, &b, from, &pkt);
  io::IpInfo replyFrom;
  EXPECT_EQ(text(receiveSoon(client, &replyFrom)), s);
  EXPECT_EQ(std::string(replyFrom.getHostStr()), "127.0.0.2");

  // A socket bound to one address cannot answer for another.
  io::UdpDgram bound(io::IpInfo("127.0.0.1", 0), false);
  bound.enablePktInfo(true);
  try {
    bound.sendTo(1, &b, from, &pkt);
    ADD_FAILURE() << "sent";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "send(): UDP socket bound to different address");
  }
}

TEST(UdpDgram, BurstIsTakenInBatchesAndHandedOutInOrder) {
  // Two senders to two local addresses of one wildcard socket, interleaved:
  // every datagram keeps its bytes, its source and its arrival address.
  io::UdpDgram wildcard(AF_INET, 0, false);
  wildcard.enablePktInfo(true);
  const int port = wildcard.myInfo().getPort();
  io::UdpDgram a(io::IpInfo("127.0.0.1", 0), false), b(io::IpInfo("127.0.0.1", 0), false);
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; i++) {
    std::string s = std::to_string(i) + ":" + std::string(size_t(i * 13 % 1400), char('a' + i % 26));
    io::DgramBuf d = buf(s);
    (i % 2 ? b : a).sendTo(1, &d, io::IpInfo(i % 3 ? "127.0.0.1" : "127.0.0.2", port), nullptr);
  }
  int maxBuffered = 0;
  for (int i = 0; i < kCount; i++) {
    SCOPED_TRACE(i);
    io::IpInfo from;
    io::PktInfo pkt;
    io::DgramBuf d = receiveSoon(wildcard, &from, &pkt);
    maxBuffered = std::max(maxBuffered, wildcard.bufferedCount());
    ASSERT_EQ(text(d),
              std::to_string(i) + ":" + std::string(size_t(i * 13 % 1400), char('a' + i % 26)));
    EXPECT_TRUE(from == (i % 2 ? b : a).myInfo());
    ASSERT_EQ(pkt.family(), AF_INET);
    EXPECT_STREQ(pkt.localInfo(port).getHostStr(), i % 3 ? "127.0.0.1" : "127.0.0.2");
  }
  EXPECT_EQ(wildcard.receive().data, nullptr);
  // The burst was queued before the first read: one call took a batch.
  EXPECT_EQ(maxBuffered, wildcard.recvBatchSlots() - 1);
  EXPECT_GT(wildcard.recvBatchSlots(), 1);
}

TEST(UdpDgram, DatagramFillingItsSlotInABatchLeavesTheOthers) {
  LoopbackPair p;
  std::string big(3000, 'q');
  const char* sent[] = {"one", nullptr, "two", "three"};
  for (const char* s : sent) {
    std::string t = s ? s : big;
    io::DgramBuf d = buf(t);
    p.client.send(1, &d);
  }
  EXPECT_EQ(text(receiveSoon(p.server)), "one");
  EXPECT_EQ(text(receiveSoon(p.server)), "two");
  EXPECT_EQ(text(receiveSoon(p.server)), "three");
  EXPECT_EQ(p.server.receive().data, nullptr);
  EXPECT_EQ(p.server.recvBufSize(), 4096);
  io::DgramBuf d = buf(big);
  p.client.send(1, &d);
  EXPECT_EQ(text(receiveSoon(p.server)), big);
}

TEST(PktInfo, EqualityAndSizes) {
  EXPECT_EQ(io::PktInfo::controlSize(AF_INET), 32);
  EXPECT_EQ(io::PktInfo::controlSize(AF_INET6), 40);
  EXPECT_EQ(io::PktInfo::controlSize(AF_UNIX), 0);
  EXPECT_TRUE(io::PktInfo() == io::PktInfo());
  EXPECT_FALSE(io::PktInfo::isEnabled(0, AF_UNIX));
}

class ReadHandler : public io::DgramHandler {
 public:
  void dgramReadable(io::Dgram* d) override {
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      got.push_back(text(b));
    if (fail) throw plat::Exception("handler failed");
  }
  std::vector<std::string> got;
  bool fail = false;
};

TEST(FdDgram, HandlerIsToldByTheEventLoop) {
  io::FdSelectManager mgr(true);
  LoopbackPair p;
  ReadHandler h;
  p.server.setHandler(&h);
  std::string s = "ping";
  io::DgramBuf b = buf(s);
  p.client.send(1, &b);
  io_test::runUntil(mgr, [&] { return !h.got.empty(); });
  EXPECT_EQ(h.got, std::vector<std::string>{"ping"});

  // A failing handler is logged and the loop goes on.
  LogCapture log("FdDgram");
  h.fail = true;
  p.client.send(1, &b);
  io_test::runUntil(mgr, [&] { return h.got.size() == 2; });
  EXPECT_TRUE(log.has("Read error: handler failed"));

  p.server.setHandler(nullptr);
  h.fail = false;
  p.client.send(1, &b);
  io_test::runPasses(mgr);
  EXPECT_EQ(h.got.size(), 2u);
}

TEST(FdDgram, DatagramsAfterAShortBatchComeOnTheNextPass) {
  // A batch shorter than the slots emptied the socket: the rest of that
  // pass asks it no more, and what arrives meanwhile wakes the loop again.
  struct LateSender : io::DgramHandler {
    void dgramReadable(io::Dgram* d) override {
      passes++;
      io::DgramBuf b = d->receive();
      if (b.data) got.push_back(text(b));
      if (passes == 1) {
        io::DgramBuf l = buf(late);
        client->send(1, &l);
      }
      for (b = d->receive(); b.data; b = d->receive())
        got.push_back(text(b));
      if (passes == 1) inFirstPass = got.size();
    }
    io::UdpDgram* client = nullptr;  // not owned
    std::string late = "late";
    int passes = 0;
    size_t inFirstPass = 0;
    std::vector<std::string> got;
  };
  io::FdSelectManager mgr(true);
  LoopbackPair p;
  LateSender h;
  h.client = &p.client;
  p.server.setHandler(&h);
  std::string s = "first";
  io::DgramBuf b = buf(s);
  p.client.send(1, &b);
  io_test::runUntil(mgr, [&] { return h.got.size() == 2; });
  EXPECT_EQ(h.got, (std::vector<std::string>{"first", "late"}));
  EXPECT_EQ(h.inFirstPass, 1u);
  EXPECT_EQ(h.passes, 2);
  p.server.setHandler(nullptr);
}

TEST(FdDgram, HandlerTakingOneAtATimeGetsTheWholeBatch) {
  // A batch taken from the socket leaves it empty: the loop must still call
  // a handler that stops early until it has had every datagram, also the
  // rest of a run that came in one read.
  struct OneAtATime : io::DgramHandler {
    void dgramReadable(io::Dgram* d) override {
      io::DgramBuf b = d->receive();
      if (b.data) got.push_back(text(b));
    }
    std::vector<std::string> got;
  };
  for (bool coalesced : {false, true}) {
    SCOPED_TRACE(coalesced ? "runs, coalesced" : "one by one");
    io::FdSelectManager mgr(true);
    LoopbackPair p;
    if (coalesced) {
      ASSERT_TRUE(p.server.enableGro());
    }
    OneAtATime h;
    std::vector<std::string> sent;
    if (coalesced) {
      Runs r(40);
      for (int batch = 0; batch < 2; batch++) {
        ASSERT_EQ(p.client.sendBatch(r.size(), r.msgs.data()), r.size());
        sent.insert(sent.end(), r.texts.begin(), r.texts.end());
      }
    } else {
      for (int i = 0; i < 50; i++) {
        sent.push_back("datagram " + std::to_string(i));
        io::DgramBuf b = buf(sent.back());
        p.client.send(1, &b);
      }
    }
    ASSERT_TRUE(queuedSoon(p.server));
    p.server.setHandler(&h);
    io_test::runUntil(mgr, [&] { return h.got.size() == sent.size(); });
    EXPECT_EQ(h.got, sent);
    p.server.setHandler(nullptr);
  }
}

TEST(FdDgram, OutlivingItsEventLoop) {
  LoopbackPair p;
  ReadHandler h;
  {
    io::FdSelectManager mgr(true);
    p.server.setHandler(&h);
  }
  // The manager is gone: removing the handler must not touch it.
  p.server.setHandler(nullptr);
}

}  // namespace
