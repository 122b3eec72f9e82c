// The TURN relayed endpoint and its multiplexer against a stand-in TURN
// server: a plain UDP socket on loopback that the test reads and answers,
// with the timers on a fake clock. What a sound server never sends (errors,
// silence, broken ChannelData) comes from here; the real relay is coturn's
// test beside this one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "TurnTestSupport.h"
#include "hosted/native/StunMessage.h"
#include "hosted/native/StunWriter.h"
#include "hosted/native/TurnDgram.h"
#include "io/UdpDgram.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"

namespace {

using hosted::StunAttribute;
using hosted::StunMessage;
using hosted::TurnDgram;
using hosted::TurnMux;
using turntest::pumpNow;
using turntest::pumpUntil;
using turntest::Received;
using Attr = StunAttribute;

const std::string kUser = "zel-user:77";
// The explicit lengths, 15 here and 20 for the key, keep the embedded zero byte; built from the
// literal alone the string would stop at "token". The zeros show that credentials are carried by
// length and not as C strings.
const std::string kToken("token\0with zero", 15);
const std::string kKey("mac\0key of twenty b.", 20);

plat::MBuf<unsigned char> buf(const std::string& s) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                   int(s.size()));
}

// Builds the string from pointer and length, so zero bytes inside the attribute survive.
std::string text(const Attr& a) {
  return std::string(reinterpret_cast<const char*>(a.bytes), size_t(a.length));
}

// Builds a ChannelData message: channel number and length, two bytes each with the high byte
// first, then the payload without padding. A negative lengthField writes the true size; any other
// value is written as it is, to forge a wrong header. channelData(0x4001, "x") gives 40 01 00 01
// 78.
std::string channelData(unsigned number, const std::string& payload, int lengthField = -1) {
  const unsigned n = lengthField < 0 ? unsigned(payload.size()) : unsigned(lengthField);
  // The braces pick the initializer-list constructor, so the four values become four characters,
  // zeros included.
  return std::string{char(number >> 8), char(number), char(n >> 8), char(n)} + payload;
}

// One request the stand-in read, parsed with the MAC key.
struct Request {
  std::string raw;
  StunMessage m;
  // Returns the first attribute of the type, or null. The pointer goes into this Request's own
  // list and must not outlive it.
  const Attr* find(uint16_t type) const {
    for (const Attr& a : m.attributes)
      if (a.type == type) return &a;
    return nullptr;
  }
};

// The fixture stacks the client side as in real use: socket_ is its UDP socket, mux_ runs on
// socket_ with server_'s address as the TURN server, and dgram_ runs on mux_. Each test calls
// makeDgram itself, since lifetime and bandwidth differ. Datagrams travel over loopback in real
// time while the timers follow clock_, so a test has to let an answer be read before it advances
// the clock.
class TurnDgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peers used here are loopback addresses. With the skip list emptied no subnet keeps them
    // from getting a channel, so a setting that did not take ends the test here.
    ASSERT_TRUE(skip_.ok());
    turntest::loop();  // the thread's manager, for the sockets
    socket_ = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));
    mux_ = plat::SharedPtr<TurnMux>(new TurnMux(socket_, server_.address()));
  }
  void TearDown() override {
    // Top of the stack first: a live endpoint sends its releasing Refresh as it is destroyed and
    // needs mux_ and socket_ for that. Doing it here rather than in the member destructors also
    // keeps received_ alive until the endpoint is gone, as received_ is declared last and would be
    // destroyed first.
    dgram_.reset();
    mux_.reset();
    socket_.reset();
  }

  // The new endpoint is constructed before the assignment destroys an old one, so tests that loop
  // reset dgram_ themselves first. A bandwidth of -1 stands for none granted.
  void makeDgram(int lifetime = 600, int64_t bandwidth = -1) {
    dgram_ = std::make_unique<TurnDgram>(mux_, buf(kToken), kUser.c_str(), buf(kKey), lifetime,
                                         socket_->myInfo(), relayed_, "turn.example", bandwidth);
    dgram_->setReceiver(&received_);
  }

  // The next request at the stand-in; null when none came within 2 s.
  std::unique_ptr<Request> next() {
    pumpNow();
    auto r = std::make_unique<Request>();
    if (!server_.next(r->raw)) return nullptr;
    // A request that fails to verify is recorded as a failure but still returned, so the test goes
    // on to its own checks.
    if (!r->m.parse(int(r->raw.size()), r->raw.data(), int(kKey.size()), kKey.data()))
      ADD_FAILURE() << "a request that does not verify with the MAC key";
    return r;
  }
  // Reads past requests of other methods, which are consumed and cannot be looked at later. Null
  // means that nothing came in time, or that 100 requests went by without a match.
  std::unique_ptr<Request> nextOf(unsigned method) {
    for (int i = 0; i < 100; i++) {
      std::unique_ptr<Request> r = next();
      if (!r || r->m.method == method) return r;
    }
    return nullptr;
  }

  // An answer to r, signed with key unless told otherwise.
  void answer(const Request& r, StunMessage::Class clazz, std::vector<Attr> attrs = {},
              bool sign = true, const std::string& key = kKey) {
    StunMessage m;
    m.method = r.m.method;
    m.clazz = clazz;
    // The transaction id ties an answer to its pending request; with another id the answer would
    // belong to nothing.
    memcpy(m.transactionId, r.m.transactionId, 12);
    for (const Attr& a : attrs)
      m.attributes.append(a);
    // Appended last because the MAC covers what stands before it. The attribute only marks the
    // place; write() in send() gets the key.
    if (sign) m.attributes.append(Attr::ofType(Attr::kMessageIntegrity));
    send(m, key);
  }
  // Goes out from server_'s own socket, so its source is the TURN server's address, by which the
  // mux tells server packets from peer packets.
  void send(const StunMessage& m, const std::string& key = kKey) {
    hosted::StunWriter w;
    m.write(w, int(key.size()), key.data());
    server_.sendTo(std::string(reinterpret_cast<const char*>(w.bytes()), size_t(w.length())),
                   socket_->myInfo());
  }
  // Sends the bytes untouched, for ChannelData and for datagrams no writer would produce.
  void sendRaw(const std::string& datagram) { server_.sendTo(datagram, socket_->myInfo()); }
  // Waits (real time) until received_ holds n packets.
  bool receivedCount(size_t n) {
    return pumpUntil([&] { return received_.packets.size() >= n; });
  }

  // A bound channel to peer: created, its ChannelBind answered.
  void bind(const io::IpInfo& peer) {
    dgram_->createChannel(peer);
    std::unique_ptr<Request> r = nextOf(hosted::kStunChannelBind);
    // ASSERT_TRUE in a helper leaves only the helper: the failure is recorded, but the calling
    // test runs on.
    ASSERT_TRUE(r);
    answer(*r, StunMessage::SuccessResponse);
    pumpNow();
  }

  // Declared first, so the fake clock is in place before the sockets and endpoints are made and is
  // restored after they are gone.
  zeltest::ScopedFakeClock clock_;
  zeltest::ScopedParam skip_{"_TurnSkipSubnets", ""};
  turntest::Socket server_;
  io::IpInfo relayed_{"127.0.0.1", 40000};
  plat::SharedPtr<io::UdpDgram> socket_;
  plat::SharedPtr<TurnMux> mux_;
  std::unique_ptr<TurnDgram> dgram_;
  Received received_;
};

const io::IpInfo kPeer("127.0.0.1", 5555);
const io::IpInfo kPeer2("127.0.0.1", 6666);

TEST_F(TurnDgramTest, ChannelBindCarriesCredentialsAndIsRefreshed) {
  makeDgram();
  dgram_->createChannel(kPeer);
  std::unique_ptr<Request> r = nextOf(hosted::kStunChannelBind);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->m.valid);
  EXPECT_EQ(r->m.clazz, StunMessage::Request);
  ASSERT_TRUE(r->find(Attr::kChannelNumber));
  EXPECT_EQ(r->find(Attr::kChannelNumber)->number, 0x4000u);
  ASSERT_TRUE(r->find(Attr::kXorPeerAddress));
  EXPECT_EQ(r->find(Attr::kXorPeerAddress)->address(), kPeer);
  ASSERT_TRUE(r->find(Attr::kUsername));
  EXPECT_EQ(text(*r->find(Attr::kUsername)), kUser);
  // ACCESS-TOKEN is recorded by type only: its bytes are in the datagram.
  EXPECT_TRUE(r->find(Attr::kAccessToken));
  EXPECT_NE(r->raw.find(kToken), std::string::npos);
  EXPECT_EQ(r->m.attributes.back().type, Attr::kMessageIntegrity);
  EXPECT_EQ(dgram_->channelNumber(kPeer), 0x4000);
  answer(*r, StunMessage::SuccessResponse);
  pumpNow();

  // Bound: the next ChannelBind after the channel interval, a new
  // transaction.
  EXPECT_TRUE(server_.quiet());
  clock_.advanceMs(299 * 1000);
  EXPECT_TRUE(server_.quiet());
  clock_.advanceMs(1000);
  // The allocation's own Refresh falls due at the same 300 s (half of 600), so nextOf is needed to
  // pass over it should it come first.
  std::unique_ptr<Request> again = nextOf(hosted::kStunChannelBind);
  ASSERT_TRUE(again);
  // A resend would repeat the transaction id; a different one shows a fresh request that renews
  // the same channel number.
  EXPECT_NE(memcmp(again->m.transactionId, r->m.transactionId, 12), 0);
  EXPECT_EQ(again->find(Attr::kChannelNumber)->number, 0x4000u);
}

TEST_F(TurnDgramTest, ChannelDataBothWays) {
  makeDgram();
  bind(kPeer);
  bind(kPeer2);
  // Numbers are handed out in order from 0x4000, so the second channel gets 0x4001.
  EXPECT_EQ(dgram_->channelNumber(kPeer2), 0x4001);

  const std::string first = "first ", second = "payload";
  const io::DgramBuf two[] = {{int32_t(first.size()), reinterpret_cast<const unsigned char*>(first.data())},
                              {int32_t(second.size()), reinterpret_cast<const unsigned char*>(second.data())}};
  // The two buffers leave as one ChannelData message. The result counts payload only, 6 + 7 = 13,
  // without the 4 header bytes.
  EXPECT_EQ(dgram_->sendTo(2, two, kPeer2), int(first.size() + second.size()));
  std::string out;
  ASSERT_TRUE(server_.next(out));
  EXPECT_EQ(out, channelData(0x4001, "first payload"));

  // 1496 bytes fit one message; one more does not.
  const std::string big(1496, 'b');
  const io::DgramBuf one{int32_t(big.size()), reinterpret_cast<const unsigned char*>(big.data())};
  // 1496 bytes of payload and the 4-byte header make 1500.
  EXPECT_EQ(dgram_->sendTo(1, &one, kPeer), 1496);
  ASSERT_TRUE(server_.next(out));
  EXPECT_EQ(out, channelData(0x4000, big));
  const std::string tooBig(1497, 'b');
  const io::DgramBuf over{int32_t(tooBig.size()), reinterpret_cast<const unsigned char*>(tooBig.data())};
  try {
    dgram_->sendTo(1, &over, kPeer);
    // Reached only when the call did not throw. The tests below use the same pattern for their
    // expected exceptions.
    ADD_FAILURE() << "no failure";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "OutStream full");
  }

  // One datagram and what should come of it. source is read only when delivered is set.
  struct Inbound {
    const char* what;
    std::string datagram;
    const char* delivered;  // null: dropped
    const io::IpInfo* source;
  };
  // The length field decides, not the datagram's size: "abc" claiming 4 bytes is dropped since
  // only 3 are there, while "abcdef" claiming 2 is delivered as "ab". A header with length 0 is a
  // valid empty packet and is delivered as such. Three bytes cannot hold the 4-byte header.
  const Inbound cases[] = {
      {"channel 0x4000", channelData(0x4000, "to peer one"), "to peer one", &kPeer},
      {"channel 0x4001", channelData(0x4001, "to peer two"), "to peer two", &kPeer2},
      {"beyond the table", channelData(0x4002, "x"), nullptr, nullptr},
      {"last number", channelData(0x7FFF, "x"), nullptr, nullptr},
      {"length past the end", channelData(0x4000, "abc", 4), nullptr, nullptr},
      {"length short of the end", channelData(0x4000, "abcdef", 2), "ab", &kPeer},
      {"header only", channelData(0x4000, ""), "", &kPeer},
      {"three bytes", std::string("\x40\x00\x00", 3), nullptr, nullptr},
  };
  for (const Inbound& c : cases) {
    SCOPED_TRACE(c.what);
    received_.packets.clear();
    received_.sources.clear();
    sendRaw(c.datagram);
    // A marker behind it shows that the case went by.
    sendRaw(channelData(0x4000, "marker"));
    // A delivered case puts two packets in received_, its own and the marker; a dropped one leaves
    // the marker alone.
    ASSERT_TRUE(receivedCount(c.delivered ? 2 : 1));
    if (c.delivered) {
      EXPECT_EQ(received_.packets[0], c.delivered);
      EXPECT_EQ(received_.sources[0], *c.source);
    }
    EXPECT_EQ(received_.packets.back(), "marker");
  }
}

TEST_F(TurnDgramTest, RemovedChannelsDropTheirChannelData) {
  makeDgram();
  bind(kPeer);
  dgram_->createChannel(kPeer2);
  std::unique_ptr<Request> r = nextOf(hosted::kStunChannelBind);
  ASSERT_TRUE(r);
  plattest::LogCapture log({"TurnDgram"});
  answer(*r, StunMessage::ErrorResponse, {Attr::ofErrorCode(403, "Forbidden", 9)});
  // The error answer takes the refused channel out of the table and leaves the channel of kPeer
  // bound.
  ASSERT_TRUE(pumpUntil([&] { return dgram_->channelCount() == 1; }));
  EXPECT_TRUE(log.has("TurnDgram: Received error response attempting ChannelBind to 127.0.0.1"))
      << log.all();
  // channelsMade counts channels ever made and does not go down on removal, unlike channelCount.
  // New numbers follow from it.
  EXPECT_EQ(dgram_->channelsMade(), 2);
  // 0x4001 was the refused channel's number: its data must be dropped without disturbing what
  // follows on 0x4000.
  sendRaw(channelData(0x4001, "gone"));
  sendRaw(channelData(0x4000, "marker"));
  ASSERT_TRUE(receivedCount(1));
  EXPECT_EQ(received_.packets, std::vector<std::string>{"marker"});
  // The number is not given again.
  dgram_->createChannel(kPeer2);
  // Two channels were made before, so the third gets 0x4000 + 2 although the same peer once had
  // 0x4001.
  EXPECT_EQ(dgram_->channelNumber(kPeer2), 0x4002);
}

TEST_F(TurnDgramTest, OtherPacketsAndMessages) {
  makeDgram();
  bind(kPeer);
  plattest::LogCapture log({"TurnDgram"}, 110);
  // The top two bits of the first byte give the packet type: 0xC0 >> 6 is 3 and 0x80 >> 6 is 2.
  // STUN messages start with 0 there and ChannelData (0x40) with 1, so neither of these two is
  // either kind.
  sendRaw(std::string("\xC0\x01\x02\x03", 4));
  sendRaw(std::string("\x80\x01\x02\x03", 4));
  // Well-formed STUN, but not a message the endpoint waits for: it is logged and has no other
  // effect.
  StunMessage binding;
  binding.method = hosted::kStunBinding;
  binding.clazz = StunMessage::Indication;
  send(binding);
  sendRaw(channelData(0x4000, "marker"));
  ASSERT_TRUE(receivedCount(1));
  EXPECT_TRUE(log.has("TurnDgram: Received unexpected packet type 3")) << log.all();
  EXPECT_TRUE(log.has("TurnDgram: Received unexpected packet type 2")) << log.all();
  EXPECT_TRUE(log.has("TurnDgram: Received unexpected STUN message")) << log.all();
  EXPECT_TRUE(log.has("TurnDgram: Received STUN/TURN Binding indication")) << log.all();
}

TEST_F(TurnDgramTest, DataIndicationsReachTheReceiverUntilConnected) {
  makeDgram();
  bind(kPeer);
  // Sends a Data indication from the server. The transaction id can be the fixed bytes 100 to 111
  // because an indication answers no request and gets no answer. It carries no MESSAGE-INTEGRITY.
  auto indication = [&](std::vector<Attr> attrs) {
    StunMessage m;
    m.method = hosted::kStunData;
    m.clazz = StunMessage::Indication;
    for (int i = 0; i < 12; i++)
      m.transactionId[i] = uint8_t(i + 100);
    for (const Attr& a : attrs)
      m.attributes.append(a);
    send(m);
  };
  const std::string data = "indicated";
  const io::IpInfo otherPort("127.0.0.1", 7777);
  // Same port as kPeer but another host, the reverse of otherPort. Together they show that the
  // permission goes by host alone.
  const io::IpInfo otherHost("127.0.0.2", 5555);
  plattest::LogCapture log({"TurnDgram"});
  // The channel peer's host on another port: delivered with that source.
  indication({Attr::ofAddress(Attr::kXorPeerAddress, otherPort),
              Attr::ofBytes(Attr::kData, data.data(), int(data.size()))});
  // Another host: no permission of ours, dropped.
  indication({Attr::ofAddress(Attr::kXorPeerAddress, otherHost),
              Attr::ofBytes(Attr::kData, data.data(), int(data.size()))});
  // Without DATA: invalid.
  indication({Attr::ofAddress(Attr::kXorPeerAddress, otherPort)});
  // An unexpected comprehension-required attribute: invalid.
  indication({Attr::ofAddress(Attr::kXorPeerAddress, otherPort),
              Attr::ofBytes(Attr::kData, data.data(), int(data.size())),
              Attr::ofNumber(Attr::kLifetime, 1)});
  sendRaw(channelData(0x4000, "marker"));
  ASSERT_TRUE(receivedCount(2));
  // Five datagrams went in and two packets came out. The marker was sent last, so the three
  // dropped indications had been handled before it.
  EXPECT_EQ(received_.packets, (std::vector<std::string>{"indicated", "marker"}));
  EXPECT_EQ(received_.sources[0], otherPort);
  // Counts whole lines that match; each comparison adds 0 or 1. The two are the one without DATA
  // and the one with LIFETIME. The indication from the other host is dropped without this line.
  int invalid = 0;
  for (const std::string& l : log.lines)
    invalid += l == "TurnDgram: Invalid Data indication";
  EXPECT_EQ(invalid, 2) << log.all();

  // Connected: indications are ignored.
  dgram_->connect(kPeer);
  // Clears the packets but not the sources, so from here on the indexes of the two lists no longer
  // match.
  received_.packets.clear();
  indication({Attr::ofAddress(Attr::kXorPeerAddress, otherPort),
              Attr::ofBytes(Attr::kData, data.data(), int(data.size()))});
  sendRaw(channelData(0x4000, "marker"));
  ASSERT_TRUE(receivedCount(1));
  EXPECT_EQ(received_.packets, std::vector<std::string>{"marker"});
}

TEST_F(TurnDgramTest, ConnectKeepsOneChannelAndRefusesOthers) {
  makeDgram();
  // No channel: refused, and every channel is gone.
  bind(kPeer);
  // The failed connect is not without effect: it also removes the channel bound for kPeer. The
  // endpoint stays unconnected, so channels can be made again afterwards.
  try {
    dgram_->connect(io::IpInfo("127.0.0.1", 9999));
    ADD_FAILURE() << "no failure";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "No TURN channel for peer address 127.0.0.1::9999");
  }
  EXPECT_EQ(dgram_->channelCount(), 0);
  EXPECT_FALSE(dgram_->isConnected());

  // The first channel used up 0x4000, so these two get 0x4001 and 0x4002. That is why the send at
  // the end is expected on 0x4002.
  bind(kPeer);
  bind(kPeer2);
  EXPECT_EQ(dgram_->peerEndpoint(), nullptr);
  EXPECT_EQ(dgram_->displayName(), nullptr);
  // Connecting keeps the channel to kPeer2, drops the one to kPeer, and connects the shared socket
  // to the TURN server, not to the peer.
  dgram_->connect(kPeer2);
  EXPECT_EQ(dgram_->channelCount(), 1);
  EXPECT_EQ(mux_->state(), TurnMux::ConnectedToServer);
  EXPECT_STREQ(dgram_->peerEndpoint(), "127.0.0.1::6666");
  EXPECT_STREQ(dgram_->peerAddress(), "127.0.0.1");
  EXPECT_STREQ(dgram_->displayName(), "127.0.0.1::6666 (UDP)");
  const std::string mine = std::string(socket_->myInfo().getName()) + " (via " +
                           server_.address().getName() + ")";
  EXPECT_EQ(dgram_->myEndpoint(), mine);

  struct Refusal {
    const char* what;
    std::function<void()> call;
    const char* text;
  };
  // Declared ahead of the table: the lambdas capture b by reference, and b only points at the
  // bytes of x.
  const std::string x = "x";
  const io::DgramBuf b{1, reinterpret_cast<const unsigned char*>(x.data())};
  // Once connected, both layers refuse to be pointed elsewhere, and connecting again is refused
  // even for the same peer. Each call must throw with its own text.
  const Refusal refusals[] = {
      {"second connect", [&] { dgram_->connect(kPeer2); }, "TURN socket already connected"},
      {"sendTo another", [&] { dgram_->sendTo(1, &b, kPeer); },
       "TURN socket connected to another peer"},
      {"channel to another", [&] { dgram_->createChannel(io::IpInfo("127.0.0.1", 1234)); },
       "TURN socket connected to another peer"},
      {"mux to a peer", [&] { mux_->connect(kPeer); }, "connect(): Already connected"},
      {"mux to the server", [&] { mux_->connectToTurnServer(); },
       "connectToTurnServer(): Already connected"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    try {
      r.call();
      ADD_FAILURE() << "no failure";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), r.text);
    }
  }
  // The same peer's channel again changes nothing.
  dgram_->createChannel(kPeer2);
  // Still the 0x4000, 0x4001 and 0x4002 made above. For the connected peer createChannel returns
  // without making a new entry or throwing.
  EXPECT_EQ(dgram_->channelsMade(), 3);

  // Sends go on the connected socket to the server.
  EXPECT_EQ(dgram_->send(1, &b), 1);
  std::string out;
  ASSERT_TRUE(server_.next(out));
  EXPECT_EQ(out, channelData(0x4002, "x"));
}

// A handler pulling with receive(), as the port-keyed switch does.
struct Puller : io::DgramHandler {
  // One call may stand for several waiting packets, so it pulls until receive() returns null data.
  // An empty packet would not end the loop as long as its data pointer is set, since the length is
  // not tested. Each buffer is copied before the next receive().
  void dgramReadable(io::Dgram* d) override {
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      got.emplace_back(reinterpret_cast<const char*>(b.data), size_t(b.len));
  }
  std::vector<std::string> got;
};

TEST_F(TurnDgramTest, ConnectedItIsAPlainDatagramEndpoint) {
  makeDgram(600, 1000000);
  bind(kPeer);
  const std::string x = "x";
  const io::DgramBuf b{1, reinterpret_cast<const unsigned char*>(x.data())};
  // A bound channel is enough for sendTo() but not for send(), which takes its peer from
  // connect().
  try {
    dgram_->send(1, &b);
    ADD_FAILURE() << "no failure";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "TURN socket not connected");
  }
  Puller puller;
  // With a handler set, packets are held for receive() instead of being pushed to the receiver, so
  // received_ stays empty although it is still registered.
  dgram_->setHandler(&puller);
  dgram_->connect(kPeer);
  sendRaw(channelData(0x4000, "one"));
  sendRaw(channelData(0x4000, "two"));
  ASSERT_TRUE(pumpUntil([&] { return puller.got.size() >= 2; }));
  EXPECT_EQ(puller.got, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(received_.packets.empty());
  // The handler has drained the queue, and a further receive() reports that with null data.
  EXPECT_EQ(dgram_->receive().data, nullptr);

  // Size figures are the socket's less the ChannelData header.
  EXPECT_EQ(dgram_->maxPayload(), std::min(socket_->maxPayload() - 4, 1496));
  // The header is added on the way down and taken off on the way up: 1000 bytes verified here are
  // 1004 at the socket, and 1004 there read as 1000 here.
  dgram_->raiseVerifiedPayload(1000);
  EXPECT_EQ(socket_->verifiedPayload(), 1004);
  EXPECT_EQ(dgram_->verifiedPayload(), 1000);
  EXPECT_EQ(dgram_->bandwidth(), io::scaleBySize(1000000, dgram_->maxPayload(), 4));
  dgram_->setRtt(12345);
  EXPECT_EQ(dgram_->rtt(), 12345);
}

TEST_F(TurnDgramTest, NoBandwidthGrantedMeansNoLimit) {
  // -1 has to come back unchanged and must not be scaled for the header as a real grant is.
  makeDgram(600, -1);
  EXPECT_EQ(dgram_->bandwidth(), -1);
  EXPECT_EQ(dgram_->grantedBandwidth(), -1);
  EXPECT_TRUE(dgram_->accessToken().isSecure());
}

// ---------------------------------------------------------------- refresh

struct RefreshCase {
  const char* what;
  int lifetime;          // of the allocation
  const char* override;  // "_TurnRefreshIntervalOverrideSecs", null: unset
  int firstSecs;         // the first Refresh after
  // The answer: LIFETIME (negative: none), or an error.
  int answeredLifetime;
  bool error;
  bool alive;       // afterwards
  // Counted from the answer, which arrives at the same fake time as the request went out.
  int nextSecs;     // the next Refresh after, when alive
};

TEST_F(TurnDgramTest, RefreshTiming) {
  // The interval is half the lifetime in whole seconds: 601 gives 300 and 77 gives 38. An answer
  // without LIFETIME counts as 300, hence 150. The override replaces both intervals, so 60 holds
  // even when the server grants 3600.
  const RefreshCase cases[] = {
      {"half the lifetime", 600, nullptr, 300, 600, false, true, 300},
      {"no LIFETIME: 300", 600, nullptr, 300, -1, false, true, 150},
      {"override", 600, "60", 60, 3600, false, true, 60},
      {"odd lifetime", 601, nullptr, 300, 77, false, true, 38},
      {"LIFETIME 0", 600, nullptr, 300, 0, false, false, 0},
      {"error", 600, nullptr, 300, 0, true, false, 0},
  };
  for (const RefreshCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the endpoint is made and kept to the end of the iteration, so it covers the
    // second interval too and is gone before the next case.
    std::unique_ptr<zeltest::ScopedParam> override;
    if (c.override)
      override = std::make_unique<zeltest::ScopedParam>("_TurnRefreshIntervalOverrideSecs",
                                                        c.override);
    makeDgram(c.lifetime);
    EXPECT_TRUE(server_.quiet());
    clock_.advanceMs(c.firstSecs * 1000 - 1);
    EXPECT_TRUE(server_.quiet());
    clock_.advanceMs(1);
    std::unique_ptr<Request> r = nextOf(hosted::kStunRefresh);
    ASSERT_TRUE(r);
    // An ordinary Refresh leaves the duration to the server. LIFETIME appears in the one sent on
    // destruction, with the value 0.
    EXPECT_EQ(r->find(Attr::kLifetime), nullptr);
    EXPECT_TRUE(r->find(Attr::kUsername) && r->find(Attr::kAccessToken));
    plattest::LogCapture log({"TurnDgram"});
    if (c.error)
      answer(*r, StunMessage::ErrorResponse, {Attr::ofErrorCode(437, "Allocation Mismatch", 19)});
    else if (c.answeredLifetime >= 0)
      answer(*r, StunMessage::SuccessResponse,
             {Attr::ofNumber(Attr::kLifetime, uint32_t(c.answeredLifetime))});
    else
      answer(*r, StunMessage::SuccessResponse);
    pumpNow();
    if (!c.alive) {
      ASSERT_TRUE(pumpUntil([&] { return !dgram_->alive(); }));
      EXPECT_TRUE(log.has("TurnDgram: Refresh errored or returned 0 lifetime, allocation lost"))
          << log.all();
      // An hour passes without another request: losing the allocation ends the refreshes for good.
      clock_.advanceMs(3600 * 1000);
      EXPECT_TRUE(server_.quiet());
    } else {
      // The answer must have been read before the clock moves on.
      for (int i = 0; i < 20; i++)
        pumpNow();
      EXPECT_TRUE(dgram_->alive());
      clock_.advanceMs(c.nextSecs * 1000 - 1);
      EXPECT_TRUE(server_.quiet());
      clock_.advanceMs(1);
      EXPECT_TRUE(nextOf(hosted::kStunRefresh));
    }
    // Done inside the iteration so that the old endpoint's timers and its releasing Refresh are
    // over before the next case.
    dgram_.reset();
    while (server_.next(r->raw, nullptr, 50)) {
    }
  }
}

TEST_F(TurnDgramTest, AnUnansweredRefreshIsResentThenTheAllocationIsLost) {
  makeDgram(600);
  clock_.advanceMs(300 * 1000);
  std::unique_ptr<Request> first = nextOf(hosted::kStunRefresh);
  ASSERT_TRUE(first);
  // Resent with the same transaction at 500, 1500, 3500 ... ms.
  const int resends[] = {500, 1000, 2000, 4000, 8000, 16000};
  for (int wait : resends) {
    SCOPED_TRACE(wait);
    clock_.advanceMs(wait - 1);
    EXPECT_TRUE(server_.quiet());
    clock_.advanceMs(1);
    std::unique_ptr<Request> r = nextOf(hosted::kStunRefresh);
    ASSERT_TRUE(r);
    // The same id as the first send: these are resends of one transaction, not new requests.
    EXPECT_EQ(memcmp(r->m.transactionId, first->m.transactionId, 12), 0);
  }
  plattest::LogCapture log({"TurnDgram"});
  EXPECT_TRUE(dgram_->alive());
  // The wait after the last resend doubles once more, to 32 s. That makes 500 + 1000 + 2000 + 4000
  // + 8000 + 16000 + 32000 = 63500 ms from the first send to giving up.
  clock_.advanceMs(32000);
  pumpNow();
  EXPECT_FALSE(dgram_->alive());
  EXPECT_TRUE(log.has("TurnDgram: Refresh timed out, allocation lost")) << log.all();
  EXPECT_TRUE(server_.quiet());

  const std::string x = "x";
  const io::DgramBuf b{1, reinterpret_cast<const unsigned char*>(x.data())};
  // The value only picks send() or sendTo(); nothing is ever connected or bound here. Both calls
  // must name the lost allocation rather than the missing connection or channel.
  for (int connected = 0; connected < 2; connected++) {
    SCOPED_TRACE(connected);
    try {
      if (connected)
        dgram_->send(1, &b);
      else
        dgram_->sendTo(1, &b, kPeer);
      ADD_FAILURE() << "no failure";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), "TURN allocation lost");
    }
  }
  // A lost allocation is not released again on destruction.
  dgram_.reset();
  EXPECT_TRUE(server_.quiet());
}

// Over ten hours every Refresh and every ChannelBind loses its first three
// sends; each is answered at the fourth. Counting the losses over the
// owner's life would end both within the first hour.
TEST_F(TurnDgramTest, RefreshesThatTimedOutNowAndThenKeepTheAllocation) {
  makeDgram(600);
  dgram_->createChannel(kPeer);
  int refreshes = 0, binds = 0;
  std::vector<std::string> seen;
  // Tells how often this transaction has been sent so far, this time included, by counting its id
  // among those seen. A new transaction starts again at 1.
  auto tried = [&](const Request& r) {
    const std::string id(reinterpret_cast<const char*>(r.m.transactionId), 12);
    int n = 0;
    for (const std::string& s : seen)
      n += s == id;
    seen.push_back(id);
    return n + 1;
  };
  // Each step is the shortest timer of the refreshes and resends.
  for (int64_t ms = 0; ms < 10 * 3600 * 1000LL; ms += 500) {
    pumpNow();
    for (;;) {
      // Asks without waiting whether a request is there, because next() would wait in real time at
      // each of the 72000 steps.
      pollfd p{server_.fd(), POLLIN, 0};
      if (poll(&p, 1, 0) != 1) break;
      std::unique_ptr<Request> r = next();
      ASSERT_TRUE(r);
      // Sends go out 0, 0.5, 1.5 and 3.5 s after the start of a transaction, so the answer comes
      // 3.5 s late, well short of the timeout.
      if (tried(*r) < 4) continue;
      // Carries no LIFETIME, so a Refresh answered this way is followed by the next one after 150
      // s.
      answer(*r, StunMessage::SuccessResponse);
      (r->m.method == hosted::kStunRefresh ? refreshes : binds)++;
      // Waits until the client's socket has nothing left to read. If the clock moved on first, a
      // resend could go out for a request already answered.
      ASSERT_TRUE(pumpUntil([&] {
        pollfd q{socket_->getFd(), POLLIN, 0};
        return poll(&q, 1, 0) == 0;
      }));
    }
    clock_.advanceMs(500);
  }
  EXPECT_TRUE(dgram_->alive());
  EXPECT_EQ(dgram_->channelCount(), 1);
  // The bounds leave room: a Refresh cycle of about 153.5 s fits some 230 times into ten hours, a
  // ChannelBind cycle of about 303.5 s some 118 times.
  EXPECT_GE(refreshes, 100);
  EXPECT_GE(binds, 100);
}

TEST_F(TurnDgramTest, AChannelBindThatIsNeverAnsweredRemovesTheChannel) {
  // The long lifetime puts the first Refresh at 30000 s, far beyond the 200 s this loop can cover,
  // so all datagrams counted are ChannelBinds.
  makeDgram(60000);
  dgram_->createChannel(kPeer);
  plattest::LogCapture log({"TurnDgram"});
  int sends = 0;
  // The bound of 200 steps only keeps a failure from looping forever; the channel should be gone
  // after about 64.
  for (int i = 0; i < 200 && dgram_->channelCount(); i++) {
    std::string d;
    while (server_.next(d, nullptr, 0))
      sends++;
    clock_.advanceMs(1000);
    pumpNow();
  }
  EXPECT_EQ(dgram_->channelCount(), 0);
  EXPECT_EQ(sends, 7);  // the first send and six resends
  // 16384 is 0x4000 in decimal, the first channel.
  EXPECT_TRUE(log.has("TurnDgram: ChannelBind timed out for channel 16384")) << log.all();
}

// An answer that decides nothing must not end the resends: the allocation
// or binding would expire at the server while it still counts as alive.
struct UndecidedCase {
  const char* what;
  unsigned method;
  StunMessage::Class clazz;
  std::vector<Attr> attrs;
  // False for the cases that are sent without MESSAGE-INTEGRITY.
  bool sign;
  const char* logged;
};

TEST_F(TurnDgramTest, AnswersThatDecideNothingLeaveTheRequestToBeResent) {
  const std::string reason = "x";
  const UndecidedCase cases[] = {
      {"Refresh success with an unexpected attribute", hosted::kStunRefresh,
       StunMessage::SuccessResponse, {Attr::ofNumber(Attr::kChannelNumber, 0x4000)}, true,
       "TurnDgram: Invalid Refresh success response"},
      {"Refresh error without ERROR-CODE", hosted::kStunRefresh, StunMessage::ErrorResponse, {},
       false, "TurnDgram: Invalid Refresh error response"},
      {"Refresh indication", hosted::kStunRefresh, StunMessage::Indication, {}, false,
       "TurnDgram: Received unexpected message class"},
      {"ChannelBind success with an unexpected attribute", hosted::kStunChannelBind,
       StunMessage::SuccessResponse, {Attr::ofNumber(Attr::kLifetime, 600)}, true,
       "TurnDgram: Invalid ChannelBind success response"},
      {"ChannelBind error without ERROR-CODE", hosted::kStunChannelBind,
       StunMessage::ErrorResponse, {Attr::ofBytes(Attr::kSoftware, reason.data(), 1)}, false,
       "TurnDgram: Invalid ChannelBind error response"},
  };
  for (const UndecidedCase& c : cases) {
    SCOPED_TRACE(c.what);
    makeDgram(600);
    // A ChannelBind goes out as soon as the channel is created; a Refresh has to be brought on by
    // moving the clock to half the lifetime.
    if (c.method == hosted::kStunChannelBind)
      dgram_->createChannel(kPeer);
    else
      clock_.advanceMs(300 * 1000);
    std::unique_ptr<Request> r = nextOf(c.method);
    ASSERT_TRUE(r);
    plattest::LogCapture log({"TurnDgram"}, 110);
    answer(*r, c.clazz, c.attrs, c.sign);
    // The log line proves that the answer was read. Moving the clock before that would show
    // nothing, since an unread answer leads to a resend as well.
    ASSERT_TRUE(pumpUntil([&] { return log.has(c.logged); })) << log.all();
    // 500 ms is the first resend interval, so the timer must have kept running through the
    // undecided answer.
    clock_.advanceMs(500);
    std::unique_ptr<Request> again = nextOf(c.method);
    ASSERT_TRUE(again);
    EXPECT_EQ(memcmp(again->m.transactionId, r->m.transactionId, 12), 0);
    // A sound answer to the resent request still decides.
    if (c.method == hosted::kStunRefresh)
      answer(*again, StunMessage::SuccessResponse, {Attr::ofNumber(Attr::kLifetime, 600)});
    else
      answer(*again, StunMessage::SuccessResponse);
    pumpNow();
    // The next resend would be due 1000 ms after the one just answered. Silence here shows that
    // the sound answer ended the transaction.
    clock_.advanceMs(1000);
    EXPECT_TRUE(server_.quiet());
    EXPECT_TRUE(dgram_->alive());
    // The Refresh cases never create a channel, so their table is empty.
    EXPECT_EQ(dgram_->channelCount(), c.method == hosted::kStunChannelBind ? 1 : 0);
    dgram_.reset();
    std::string d;
    while (server_.next(d, nullptr, 50)) {
    }
  }
}

TEST_F(TurnDgramTest, DestructionReleasesTheAllocation) {
  makeDgram();
  // The destructor sends the release through mux_ and socket_, which are still alive. It is a
  // Refresh with LIFETIME 0 and the same credentials as the others.
  dgram_.reset();
  std::unique_ptr<Request> r = nextOf(hosted::kStunRefresh);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->find(Attr::kLifetime));
  EXPECT_EQ(r->find(Attr::kLifetime)->number, 0u);
  EXPECT_TRUE(r->find(Attr::kUsername) && r->find(Attr::kAccessToken));
}

TEST_F(TurnDgramTest, ChannelTableHoldsAtMost16383EntriesEver) {
  makeDgram();
  // This first channel is made and then refused, so its entry is spent without being live. That
  // separates the limit on channels made from the number in use.
  dgram_->createChannel(io::IpInfo("127.0.0.1", 2000));
  std::unique_ptr<Request> r = nextOf(hosted::kStunChannelBind);
  ASSERT_TRUE(r);
  answer(*r, StunMessage::ErrorResponse, {Attr::ofErrorCode(400, "Bad Request", 11)});
  ASSERT_TRUE(pumpUntil([&] { return dgram_->channelCount() == 0; }));
  // Starts at 1 because the refused channel took the first entry. Each port is a new peer, so the
  // loop makes the remaining 16382.
  for (int i = 1; i < TurnDgram::kMaxChannels; i++)
    dgram_->createChannel(io::IpInfo("127.0.0.1", 2000 + i));
  EXPECT_EQ(dgram_->channelsMade(), 16383);
  // The last entry is number 0x4000 + 16382 = 0x7FFE; 0x7FFF is not handed out.
  EXPECT_EQ(dgram_->channelNumber(io::IpInfo("127.0.0.1", 2000 + 16382)), 0x7FFE);
  try {
    // A peer not seen before, as the loop stopped at port 18382. It is refused although only 16382
    // channels are live: the removed one frees no place.
    dgram_->createChannel(io::IpInfo("127.0.0.1", 30000));
    ADD_FAILURE() << "no failure";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Too many TURN channels");
  }
  EXPECT_EQ(dgram_->channelCount(), 16382);
}

// Stands outside the fixture, which empties the skip list; the default list has to be in force
// here.
TEST(TurnDgramSkipSubnets, PeersInSkippedSubnetsGetNoChannel) {
  zeltest::ScopedFakeClock clock;
  turntest::loop();
  turntest::Socket server;
  auto socket = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));
  auto mux = plat::SharedPtr<TurnMux>(new TurnMux(socket, server.address()));
  TurnDgram dgram(mux, buf(kToken), kUser.c_str(), buf(kKey), 600, socket->myInfo(),
                  io::IpInfo("10.9.9.9", 40000), nullptr, -1);
  const io::IpInfo inTen("10.1.2.3", 4000);
  plattest::LogCapture log({"TurnDgram"});
  // A skipped peer is no error for the caller: createChannel returns normally, makes nothing and
  // logs the reason.
  dgram.createChannel(inTen);
  EXPECT_EQ(dgram.channelsMade(), 0);
  EXPECT_TRUE(log.has("TurnDgram: Skipping createChannel to peer 10.1.2.3 in invalid subnet"))
      << log.all();
  {
    // Holds until the end of the block, and the endpoint made earlier follows it: the same peer
    // now gets a channel.
    zeltest::ScopedParam none("_TurnSkipSubnets", "");
    ASSERT_TRUE(none.ok());
    dgram.createChannel(inTen);
    EXPECT_EQ(dgram.channelsMade(), 1);
  }
  {
    // Cleared before the setting changes, because the list is read and complained about right
    // then, not at the next createChannel.
    log.clear();
    // Three items: a valid subnet, an empty one passed over, and one that is no netmask, which is
    // logged once and ignored. The valid subnet still applies.
    zeltest::ScopedParam some("_TurnSkipSubnets", "10.1.0.0/16,,not a mask");
    ASSERT_TRUE(some.ok());
    int bad = 0;
    for (const std::string& l : log.lines)
      bad += l == "TurnDgram: Ignoring bad netmask 'not a mask'";
    EXPECT_EQ(bad, 1) << log.all();
    dgram.createChannel(io::IpInfo("10.1.7.7", 1));
    dgram.createChannel(io::IpInfo("10.2.7.7", 1));
    EXPECT_EQ(dgram.channelsMade(), 2);
    EXPECT_EQ(dgram.channelNumber(io::IpInfo("10.2.7.7", 1)), 0x4001);
  }
  // Back to the default once the setting went.
  dgram.createChannel(io::IpInfo("192.168.1.1", 1));
  EXPECT_EQ(dgram.channelsMade(), 2);
}

// ----------------------------------------------------------------- TurnMux

TEST_F(TurnDgramTest, TheMuxRoutesBySource) {
  Received peer;
  // Gets bytes without a source address, since packets on this side come from the one TURN server.
  struct ServerSide : io::PacketAcceptor {
    void handlePacket(int length, const unsigned char* bytes) override {
      got.emplace_back(reinterpret_cast<const char*>(bytes), size_t(length));
    }
    std::vector<std::string> got;
  } serverSide;
  // No TurnDgram is made in this test; the local object takes the server's packets in its place.
  mux_->setServerReceiver(&serverSide);
  mux_->setPeerReceiver(&peer);
  turntest::Socket sameHostOtherPort, peerSocket;

  server_.sendTo("from the server", socket_->myInfo());
  sameHostOtherPort.sendTo("same host, other port", socket_->myInfo());
  ASSERT_TRUE(pumpUntil([&] { return serverSide.got.size() == 1 && peer.packets.size() == 1; }));
  EXPECT_EQ(serverSide.got[0], "from the server");
  EXPECT_EQ(peer.packets[0], "same host, other port");
  EXPECT_EQ(peer.sources[0], sameHostOtherPort.address());

  // Connected to a peer: everything is the peer's, from the peer.
  mux_->connect(peerSocket.address());
  // A direct connection to the peer, in contrast to ConnectedToServer, the state
  // TurnDgram::connect brings about.
  EXPECT_EQ(mux_->state(), TurnMux::ConnectedToPeer);
  peerSocket.sendTo("peer after connect", socket_->myInfo());
  ASSERT_TRUE(pumpUntil([&] { return peer.packets.size() == 2; }));
  EXPECT_EQ(peer.packets[1], "peer after connect");
  EXPECT_EQ(peer.sources[1], peerSocket.address());
  // The socket is the peer's now: what the relayed side still sends fails
  // in the socket's own words.
  const std::string hello = "to the server";
  const io::DgramBuf b{int32_t(hello.size()), reinterpret_cast<const unsigned char*>(hello.data())};
  try {
    mux_->sendToServer(1, &b);
    ADD_FAILURE() << "no failure";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.str(), "send(): UDP socket connected to another peer");
  }
  // Both receivers are locals that end with this function, while mux_ lives until TearDown and
  // must not keep pointers to them.
  mux_->setServerReceiver(nullptr);
  mux_->setPeerReceiver(nullptr);
}

// A port that refuses (nothing bound there any more).
io::IpInfo refusingPort() {
  // The socket closes on return, so its address names a port that was free a moment ago and has no
  // listener. On loopback a datagram sent there is refused at once.
  turntest::Socket gone;
  return gone.address();
}

// A receive failure (here the refusal a connected socket learns of) goes
// to the peer receiver when there is one, else through the relayed
// endpoint to its receiver.
TEST(TurnMuxErrors, AReadErrorReachesOneReceiver) {
  zeltest::ScopedFakeClock clock;
  zeltest::ScopedParam skip("_TurnSkipSubnets", "");
  turntest::loop();
  for (const bool peerReceiver : {true, false}) {
    SCOPED_TRACE(peerReceiver ? "peer receiver" : "relayed endpoint");
    const io::IpInfo refusing = refusingPort();
    auto socket = plat::SharedPtr<io::UdpDgram>(new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false));
    auto mux = plat::SharedPtr<TurnMux>(new TurnMux(socket, refusing));
    TurnDgram dgram(mux, buf(kToken), kUser.c_str(), buf(kKey), 600, socket->myInfo(),
                    io::IpInfo("127.0.0.1", 40000), nullptr, -1);
    Received relayed, peer;
    dgram.setReceiver(&relayed);
    const std::string x = "x";
    const io::DgramBuf b{1, reinterpret_cast<const unsigned char*>(x.data())};
    if (peerReceiver) {
      mux->setPeerReceiver(&peer);
      // The refusal is reported only to a connected socket, so both branches connect before they
      // send.
      mux->connect(refusing);
      socket->send(1, &b);
    } else {
      // No ChannelBind answer can come from the refusing port, yet connect() accepts the channel:
      // an entry in the table is enough, bound or not. It connects the socket to the TURN server's
      // address, which is the refusing one.
      dgram.createChannel(kPeer);
      dgram.connect(kPeer);
      dgram.send(1, &b);
    }
    plattest::LogCapture log({"TurnMux"});
    // Waits for an error on either side, so that a misrouted one fails the checks below at once
    // instead of running into the time limit.
    ASSERT_TRUE(pumpUntil([&] { return !peer.errors.empty() || !relayed.errors.empty(); }));
    EXPECT_EQ((peerReceiver ? peer : relayed).errors.size(), 1u);
    EXPECT_TRUE((peerReceiver ? relayed : peer).errors.empty());
    EXPECT_TRUE(log.hasTextStarting("Read error from socket: recvfrom()")) << log.all();
    // peer is destroyed before mux, so the mux must let go of it first.
    mux->setPeerReceiver(nullptr);
  }
}

TEST_F(TurnDgramTest, AReceiverMayDestroyEverythingMidBatch) {
  makeDgram();
  bind(kPeer);
  // Runs inside the delivery of a packet, so the endpoint, the mux and the socket lose the test's
  // references while their own code is still on the call stack.
  received_.onPacket = [&] {
    dgram_.reset();
    mux_.reset();
    socket_.reset();
  };
  // All five are queued before the loop runs: sendRaw takes the address from socket_, which the
  // callback resets at the first packet.
  for (int i = 0; i < 5; i++)
    sendRaw(channelData(0x4000, "burst"));
  ASSERT_TRUE(pumpUntil([&] { return !received_.packets.empty(); }));
  // Gives the remaining four a chance to arrive wrongly; the count must stay at 1.
  pumpNow();
  EXPECT_EQ(received_.packets.size(), 1u);
}

TEST_F(TurnDgramTest, SecretsNeverReachTheLog) {
  // Opened before the endpoint is made, so that the lines logged while it is constructed are
  // searched as well.
  plattest::LogCapture log({"TurnDgram", "TurnMux"}, 110);
  makeDgram();
  bind(kPeer);
  clock_.advanceMs(300 * 1000);
  std::unique_ptr<Request> r = nextOf(hosted::kStunRefresh);
  ASSERT_TRUE(r);
  answer(*r, StunMessage::SuccessResponse, {Attr::ofNumber(Attr::kLifetime, 600)});
  ASSERT_TRUE(pumpUntil([&] { return log.has("TurnDgram:   LIFETIME = 600"); })) << log.all();
  // Destroyed while the capture is still open, which brings the releasing Refresh into the search.
  dgram_.reset();
  EXPECT_TRUE(log.has("TurnDgram: Sending STUN/TURN Refresh request")) << log.all();
  EXPECT_TRUE(log.has("TurnDgram:   ACCESS-TOKEN")) << log.all();
  for (const std::string& l : log.lines) {
    // "token" and "mac" are what kToken and kKey hold before their zero byte, so a secret logged
    // as a C string would be found too. The search minds case, so the attribute name ACCESS-TOKEN
    // does not match.
    EXPECT_EQ(l.find("token"), std::string::npos) << l;
    EXPECT_EQ(l.find("mac"), std::string::npos) << l;
  }
}

}  // namespace
