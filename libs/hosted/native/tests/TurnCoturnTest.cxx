// The TURN relayed endpoint through Debian's coturn on loopback. coturn
// knows only long-term credentials (and oAuth with a realm), so it refuses
// the cloud's form of request; behind the test front, which speaks that
// form to us and the long-term one to coturn, a real allocation carries
// ChannelBind, ChannelData both ways, Data indications, Refresh and the
// release. The Allocate is made here with the codec, as the allocation
// client would.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "CoturnServer.h"
#include "FakeClock.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TurnFront.h"
#include "TurnTestSupport.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "hosted/native/TurnDgram.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpConnector.h"
#include "io/sctp/SctpIo.h"
#include "io/sctp/SctpListener.h"
#include "plat/MBuf.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "plat/SharedPtr.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using hosted::TurnDgram;
using hosted::TurnMux;
using turntest::pumpNow;
using turntest::pumpUntil;
using Attr = StunAttribute;

plat::MBuf<unsigned char> buf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                   int(s.size()));
}

// The allocation client's request: REQUESTED-TRANSPORT, SOFTWARE,
// ACCESS-TOKEN, USERNAME, MESSAGE-INTEGRITY keyed with the MAC key.
std::string allocateRequest(const hostedtest::TurnFrontOptions& o, uint8_t seed) {
  static const std::string software = "zel test";
  StunMessage m;
  m.method = hosted::kStunAllocate;
  m.clazz = StunMessage::Request;
  // The id depends on the seed alone: seed 9 gives the bytes 9, 12, 15 and so on up to 42.
  for (int i = 0; i < 12; i++)
    m.transactionId[i] = uint8_t(seed + i * 3);
  m.attributes.append(Attr::ofNumber(Attr::kRequestedTransport, 17));
  m.attributes.append(Attr::ofBytes(Attr::kSoftware, software.data(), int(software.size())));
  m.attributes.append(
      Attr::ofBytes(Attr::kAccessToken, o.accessToken.data(), int(o.accessToken.size())));
  m.attributes.append(Attr::ofBytes(Attr::kUsername, o.userName.data(), int(o.userName.size())));
  // Comes last because MESSAGE-INTEGRITY covers just what precedes it; an attribute after it would
  // not be protected.
  m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
  hosted::StunWriter w;
  m.write(w, int(o.macKey.size()), o.macKey.data());
  return std::string(reinterpret_cast<const char*>(w.bytes()), size_t(w.length()));
}

// Sends request from fd to server, resent every 500 ms (the machine may
// be busy), and returns the answer with the same transaction id, or "".
std::string exchange(int fd, const io::IpInfo& server, const std::string& request) {
  // Gives up after 20 rounds, about 10 seconds if nothing arrives. Each round sends the same bytes
  // and so the same transaction id, which means a late answer to an earlier copy is accepted too.
  for (int attempt = 0; attempt < 20; attempt++) {
    sendto(fd, request.data(), request.size(), 0, server.sockAddr(), socklen_t(server.length()));
    pollfd p{fd, POLLIN, 0};
    // A datagram that does not match is dropped and the wait starts over with a full 500 ms,
    // without sending again.
    while (poll(&p, 1, 500) == 1) {
      char reply[1500];
      const ssize_t n = recv(fd, reply, sizeof reply, 0);
      // A STUN header is 20 bytes, with the transaction id in bytes 8 to 19, so the length check
      // keeps memcmp within what was received. It also turns away the -1 of a failed recv.
      if (n >= 20 && memcmp(reply + 8, request.data() + 8, 12) == 0)
        return std::string(reply, size_t(n));
    }
  }
  return "";
}

struct CoturnMode {
  const char* what;
  std::vector<std::string> extraConfig;
  const char* logged;  // what coturn says of the mode at start, or null
};

// Shows why the front is needed: in both credential modes coturn answers the bare Allocate with
// error 400. Each mode runs a fresh server, as the mode is set by its configuration.
TEST(TurnCoturn, RefusesTheCloudsAllocateWithoutRealmAndNonce) {
  const CoturnMode modes[] = {
      {"long-term", {}, nullptr},
      {"oAuth", {"oauth"}, "Third-party authorization (oAuth) supported"},
  };
  for (const CoturnMode& mode : modes) {
    SCOPED_TRACE(mode.what);
    hostedtest::CoturnOptions o = hostedtest::TurnFront::coturnOptions();
    o.extraConfig = mode.extraConfig;
    hostedtest::CoturnServer coturn(o);
    if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
    // Makes sure the extra option took effect; otherwise the oAuth round could pass by merely
    // repeating the long-term one.
    if (mode.logged) {
      EXPECT_NE(coturn.log().find(mode.logged), std::string::npos) << coturn.log();
    }
    turntest::Socket client;
    // Even with the user coturn knows and its long-term key.
    hostedtest::TurnFrontOptions asked;
    // With a valid user and key, the 400 expected below comes from the form of the request and not
    // from wrong credentials, which long-term authentication answers with 401.
    asked.userName = hostedtest::TurnFront::kCoturnUser;
    asked.macKey = coturn.longTermKey(hostedtest::TurnFront::kCoturnUser,
                                      hostedtest::TurnFront::kCoturnPassword);
    const std::string answer =
        exchange(client.fd(), coturn.address(), allocateRequest(asked, 1));
    ASSERT_FALSE(answer.empty()) << coturn.log();
    StunMessage m;
    ASSERT_TRUE(m.parse(int(answer.size()), answer.data(), 0, nullptr));
    EXPECT_EQ(m.clazz, StunMessage::ErrorResponse);
    // The flag marks an attribute that may be absent. For one marked false, found can be used
    // without a check once matchAttributes() has returned true, as is done with the error code
    // below.
    StunMessage::Expected expected[] = {{Attr::kErrorCode, false}, {Attr::kSoftware, true}};
    ASSERT_TRUE(m.matchAttributes(expected));
    EXPECT_EQ(expected[0].found->code, 400);
  }
}

// Echoes every datagram to its source, in a thread of its own.
class EchoPeer {
 public:
  EchoPeer() {
    // The thread starts in the constructor's body, when the other members are already initialized.
    // It works on this object through the captured pointer. The limit passed to next() brings it
    // back to the stop_ test even when no datagram arrives.
    thread_ = std::thread([this] {
      while (!stop_) {
        std::string d;
        io::IpInfo from;
        if (socket_.next(d, &from, 50)) {
          socket_.sendTo(d, from);
          echoed_++;
        }
      }
    });
  }
  // Order matters: stop_ has to be set before join(), which would otherwise never return, and
  // join() has to finish before socket_ is destroyed under the running thread.
  ~EchoPeer() {
    stop_ = true;
    thread_.join();
  }
  io::IpInfo address() const { return socket_.address(); }
  int echoed() const { return echoed_; }

 private:
  turntest::Socket socket_;
  // Both are shared between the echo thread and the test's thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> echoed_{0};
  std::thread thread_;
};

// Drains the endpoint on each notification, one entry per datagram, until receive() hands back a
// buffer with null data.
struct Puller : io::DgramHandler {
  void dgramReadable(io::Dgram* d) override {
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      got.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
  }
  std::vector<std::string> got;
};

// Follows one allocation through its whole life in a fixed order: allocate, bind a channel, relay
// both ways, refresh, connect, release. The later steps rely on the counts the earlier ones left
// in the front, so a step put in between can change the numbers expected further down.
TEST(TurnCoturn, ARealAllocationBehindTheFront) {
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  const hostedtest::TurnFrontOptions& o = front.options();
  // Stands in for waiting: the refresh step below moves this clock on by half the lifetime. It is
  // set up before the endpoint is created, so the endpoint's whole life falls under it.
  zeltest::ScopedFakeClock clock;
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  ASSERT_TRUE(skip.ok());
  turntest::loop();

  // Allocate, as the allocation client sends it: the answer verifies with
  // the MAC key and has what the client requires.
  auto socket = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));
  // Reads from the descriptor directly, so it has to run before the mux is given the same socket;
  // after that two readers would compete for the datagrams.
  const std::string answer = exchange(socket->getFd(), front.address(), allocateRequest(o, 9));
  ASSERT_FALSE(answer.empty()) << coturn.log();
  StunMessage allocated;
  ASSERT_TRUE(allocated.parse(int(answer.size()), answer.data(), int(o.macKey.size()),
                              o.macKey.data()))
      << coturn.log();
  ASSERT_EQ(allocated.clazz, StunMessage::SuccessResponse);
  StunMessage::Expected expected[] = {{Attr::kXorRelayedAddress, false},
                                      {Attr::kXorMappedAddress, false},
                                      {Attr::kMessageIntegrity, false},
                                      {Attr::kLifetime, true}};
  ASSERT_TRUE(allocated.matchAttributes(expected));
  const io::IpInfo relayed = expected[0].found->address();
  // No address translation lies between client and front on loopback, so the mapped address must
  // be the socket's own.
  EXPECT_EQ(expected[1].found->address(), socket->myInfo());
  ASSERT_TRUE(expected[3].found);
  const int lifetime = int(expected[3].found->number);
  EXPECT_GT(lifetime, 0);
  EXPECT_EQ(front.count("answer Allocate success"), 1);

  auto mux = plat::SharedPtr<TurnMux>(new TurnMux(socket, front.address()));
  auto dgram = std::make_unique<TurnDgram>(mux, buf(o.accessToken), o.userName.c_str(),
                                           buf(o.macKey), lifetime, socket->myInfo(), relayed,
                                           "coturn", -1);
  turntest::Received received;
  dgram->setReceiver(&received);

  // ChannelBind, then ChannelData out and the echo back.
  EchoPeer echo;
  dgram->createChannel(echo.address());
  ASSERT_TRUE(pumpUntil([&] { return front.count("answer ChannelBind success") == 1; }))
      << coturn.log();
  // The front has counted the answer by now, but that does not mean the client has read it. This
  // pass lets the endpoint take in the ChannelBind success before data is sent.
  pumpNow();
  const std::string hello = "through the relay";
  const io::DgramBuf b{int32_t(hello.size()), reinterpret_cast<const unsigned char*>(hello.data())};
  EXPECT_EQ(dgram->sendTo(1, &b, echo.address()), int(hello.size()));
  ASSERT_TRUE(pumpUntil([&] { return !received.packets.empty(); })) << coturn.log();
  EXPECT_EQ(received.packets[0], hello);
  EXPECT_EQ(received.sources[0], echo.address());
  EXPECT_GE(front.count("data to coturn"), 1);
  EXPECT_GE(front.count("data to client"), 1);

  // The channel peer's host from another port: the permission lets it in,
  // as a Data indication with its source.
  turntest::Socket samePeerHost;
  // The channel is bound to the echo peer's address and port, while the permission that comes with
  // it covers the IP address alone. A datagram from another port of that host is therefore let in,
  // but has no channel to arrive on.
  samePeerHost.sendTo("indicated", relayed);
  ASSERT_TRUE(pumpUntil([&] { return received.packets.size() == 2; })) << coturn.log();
  EXPECT_EQ(received.packets[1], "indicated");
  EXPECT_EQ(received.sources[1], samePeerHost.address());
  // Exactly one: the echo came back as ChannelData, so only this last datagram needed an
  // indication.
  EXPECT_EQ(front.count("indication"), 1);

  // Refresh at half the lifetime; coturn grants it again.
  clock.advanceMs(int64_t(lifetime / 2) * 1000);
  // With a lifetime of 600 the clock has moved by 300 * 1000 = 300000 ms. The widening to 64 bits
  // happens before the multiplication, so a long lifetime cannot overflow an int.
  ASSERT_TRUE(pumpUntil([&] { return front.count("answer Refresh success") == 1; }))
      << coturn.log();
  pumpNow();
  EXPECT_TRUE(dgram->alive());
  // The renewing Refresh leaves -1 here and the release below leaves 0, which is how the test
  // tells the two apart.
  EXPECT_EQ(front.lastRefreshLifetime(), -1);

  // Connected: a plain datagram endpoint for the layer above.
  Puller puller;
  // From here on the endpoint's datagrams are expected at puller and no longer at received. The
  // handler is in place before anything is sent on the connected endpoint, so the echo finds it
  // there.
  dgram->setHandler(&puller);
  dgram->connect(echo.address());
  const std::string again = "connected now";
  const io::DgramBuf c{int32_t(again.size()), reinterpret_cast<const unsigned char*>(again.data())};
  EXPECT_EQ(dgram->send(1, &c), int(again.size()));
  ASSERT_TRUE(pumpUntil([&] { return !puller.got.empty(); })) << coturn.log();
  EXPECT_EQ(puller.got[0], again);

  // Released on destruction; coturn confirms the Refresh with LIFETIME 0.
  const int refreshes = front.count("answer Refresh success");
  dgram.reset();
  // The test's handles to endpoint and mux are both gone before the wait, so the release has to
  // complete through the event loop without them.
  mux.reset();
  ASSERT_TRUE(pumpUntil([&] { return front.count("answer Refresh success") == refreshes + 1; }))
      << coturn.log();
  EXPECT_EQ(front.lastRefreshLifetime(), 0);
  EXPECT_EQ(front.count("refused"), 0);
}

// One allocation made through the front with the codec, its endpoint not
// yet connected.
struct Allocation {
  // Returns false if the answer does not verify with the MAC key, is not a success or lacks a
  // required attribute; dgram and owner then stay null. LIFETIME may be missing, in which case the
  // endpoint is created with 600 seconds.
  bool make(const hostedtest::TurnFront& front, uint8_t seed) {
    const hostedtest::TurnFrontOptions& o = front.options();
    socket = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));
    answer = exchange(socket->getFd(), front.address(), allocateRequest(o, seed));
    StunMessage m;
    StunMessage::Expected expected[] = {{Attr::kXorRelayedAddress, false},
                                        {Attr::kMessageIntegrity, false},
                                        {Attr::kLifetime, true},
                                        {Attr::kXorMappedAddress, true}};
    if (!m.parse(int(answer.size()), answer.data(), int(o.macKey.size()), o.macKey.data()) ||
        m.clazz != StunMessage::SuccessResponse || !m.matchAttributes(expected))
      return false;
    relayed = expected[0].found->address();
    auto mux = plat::SharedPtr<TurnMux>(new TurnMux(socket, front.address()));
    dgram = new TurnDgram(mux, buf(o.accessToken), o.userName.c_str(), buf(o.macKey),
                          expected[2].found ? int(expected[2].found->number) : 600,
                          socket->myInfo(), relayed, "coturn", -1);
    owner = plat::SharedPtr<io::Dgram>(dgram);
    return true;
  }
  plat::SharedPtr<io::UdpDgram> socket;
  std::string answer;
  io::IpInfo relayed;
  // Kept next to owner because owner sees only an io::Dgram, while createChannel() is called on
  // the TurnDgram. It is valid only as long as something still holds a reference to the endpoint.
  TurnDgram* dgram = nullptr;  // owned by owner
  plat::SharedPtr<io::Dgram> owner;
};

// The product alone repeats every 256 bytes; the shift adds one more every 2048, so that blocks
// swapped or lost at such distances show. Position 0 gives 0, position 1 gives 131, position 256
// gives 0 again and position 2048 gives 1.
uint8_t patternByte(uint64_t at) {
  return uint8_t(at * 131 + (at >> 11));
}

// Writes total bytes of a pattern and checks the pattern of what it reads.
struct PatternPeer : io::IoHandler {
  explicit PatternPeer(uint64_t total) : total(total) {}
  void readable(io::Io* io) override {
    rdr::InStream& s = io->getInStream();
    try {
      // Takes whatever is there without waiting for more. Running out of data ends the loop
      // through a false result or a BlockException, and neither counts as an error. The expected
      // byte follows from received, so the pattern runs on across chunks and calls.
      while (s.check(false, 1)) {
        const int n = s.nUnread();
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.getPtr());
        for (int i = 0; i < n; i++)
          corrupt = corrupt || p[i] != patternByte(received + uint64_t(i));
        received += uint64_t(n);
        s.advance(n);
        s.setCheckpoint();
      }
    } catch (rdr::BlockException&) {
    } catch (plat::Exception& e) {
      error = e.message();
    }
  }
  void writable(io::Io* io) override {
    rdr::OutStream& out = io->getOutStream();
    uint8_t chunk[4096];
    try {
      // Stops queueing at 0x40000 unflushed bytes; written keeps the position, and the next
      // writable() call goes on from there. The last chunk is cut to what remains of total.
      while (written < total && out.unflushedBytes() < 0x40000) {
        const int n = int(std::min<uint64_t>(sizeof chunk, total - written));
        for (int i = 0; i < n; i++)
          chunk[i] = patternByte(written + uint64_t(i));
        out.writeBytes(chunk, n);
        written += uint64_t(n);
        out.flush();
      }
    } catch (plat::Exception& e) {
      error = e.message();
    }
  }
  void shutdownComplete(io::Io*) override { complete = true; }
  uint64_t total, written = 0, received = 0;
  bool corrupt = false, complete = false;
  std::string error;
};

// Takes ownership of each accepted connection, so it stays open until the test releases it.
struct Accepted : io::IoAcceptor {
  void ioAccept(io::IoPtr io) override { ios.push_back(std::move(io)); }
  std::vector<io::IoPtr> ios;
};

// The test waits until either io or error is set, so a failed connect ends the wait at once with
// its message instead of running into the time limit.
struct Outcome : io::IoConnected {
  void connected(io::IoConnector*, io::IoPtr io) override { this->io = std::move(io); }
  void connectFailed(io::IoConnector*, const plat::Exception& e) override { error = e.message(); }
  io::IoPtr io;
  std::string error;
};

// Two relayed endpoints facing each other through coturn, each the plain
// datagram endpoint under a port-keyed switch, carry an association of the
// datagram transport unchanged.
TEST(TurnCoturn, AnAssociationRidesOnTwoRelayedEndpoints) {
  hostedtest::CoturnServer coturn(hostedtest::TurnFront::coturnOptions());
  if (!coturn.start()) ZEL_SKIP_MISSING() << "coturn: " << coturn.why();
  hostedtest::TurnFront front(coturn);
  ASSERT_TRUE(front.start()) << front.why();
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  ASSERT_TRUE(skip.ok());
  turntest::loop();
  Allocation a, b;
  ASSERT_TRUE(a.make(front, 21)) << coturn.log();
  ASSERT_TRUE(b.make(front, 42)) << coturn.log();
  ASSERT_FALSE(a.relayed == b.relayed);
  // Both sides need their channel: a relay drops datagrams from a peer it holds no permission for,
  // so with only one side bound the handshake could not get through. Hence the wait for two
  // successes.
  a.dgram->createChannel(b.relayed);
  b.dgram->createChannel(a.relayed);
  ASSERT_TRUE(pumpUntil([&] { return front.count("answer ChannelBind success") == 2; }))
      << coturn.log();
  pumpNow();
  a.dgram->connect(b.relayed);
  b.dgram->connect(a.relayed);

  plat::SharedPtr<io::PortDgramSwitch> aSwitch(new io::PortDgramSwitch(a.owner, nullptr));
  plat::SharedPtr<io::PortDgramSwitch> bSwitch(new io::PortDgramSwitch(b.owner, nullptr));
  // Drops the test's own references, leaving the endpoints to the switches. The raw dgram pointers
  // are not used after this point.
  a.owner.reset();
  b.owner.reset();
  Accepted accepted;
  // The listener is in place before the connector starts, so the first handshake packet finds it.
  io::SctpListener listener(bSwitch, 0, &accepted);
  Outcome outcome;
  io::SctpConnector connector(aSwitch, 5000, 9899);
  connector.start(&outcome);
  ASSERT_TRUE(pumpUntil([&] { return outcome.io != nullptr || !outcome.error.empty(); }))
      << coturn.log();
  ASSERT_EQ(outcome.error, "");
  ASSERT_EQ(accepted.ios.size(), 1u);

  const uint64_t total = 256 << 10;
  PatternPeer ap(total), bp(total);
  // After release() the smart pointers no longer delete the connections; they are ended by the
  // shutdown() calls at the bottom.
  io::Io* aIo = outcome.io.release();
  io::Io* bIo = accepted.ios[0].release();
  aIo->setHandler(&ap);
  bIo->setHandler(&bp);
  // A real-time limit, as no fake clock is installed in this test. If it runs out, the loop ends
  // quietly and the comparisons with total report how far each side got.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ap.received < total || bp.received < total) && std::chrono::steady_clock::now() < until)
    turntest::loop().processEvents(10);
  EXPECT_EQ(ap.received, total);
  EXPECT_EQ(bp.received, total);
  EXPECT_FALSE(ap.corrupt);
  EXPECT_FALSE(bp.corrupt);
  EXPECT_EQ(ap.error, "");
  EXPECT_EQ(bp.error, "");
  // A low floor that shows the data took the way through the front: at 1500 bytes a datagram, the
  // 262144 bytes of one direction alone would take 175.
  EXPECT_GE(front.count("data to coturn"), 100);
  aIo->shutdown(true, true);
  bIo->shutdown(true, true);
  // Waits while ap and bp still exist, since shutdownComplete() is called on them as the handlers.
  ASSERT_TRUE(pumpUntil([&] { return ap.complete && bp.complete; }));
}

}  // namespace
