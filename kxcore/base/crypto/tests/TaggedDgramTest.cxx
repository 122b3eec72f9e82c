// Authenticated datagram endpoints over real UDP sockets on loopback. The
// sender talks to a tap socket, and the test forwards (and replays, and
// tampers with) what it captured to the receiver.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/AesGcmDgram.h"
#include "crypto/HmacShaDgram.h"
#include "io/FdSelectManager.h"
#include "io/IpInfo.h"
#include "io/UdpDgram.h"

namespace {

// Byte i is (7 * i + 1) mod 256: 1, 8, 15 and so on, wrapping from 253 at i = 36 to 4. As 7 is
// odd, no value repeats within a 64-byte key.
plat::MBuf<unsigned char> keyBytes(int n) {
  plat::MBuf<unsigned char> b(n);
  for (int i = 0; i < n; i++)
    b.data()[i] = static_cast<unsigned char>(7 * i + 1);
  return b;
}

const unsigned char kCounter[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Variant {
  const char* name;
  int tagLen;
  // True if the payload must stand unchanged after the 4-byte sequence number, false if it must
  // not.
  bool clearPayload;
  // Keyed for the direction given.
  std::function<std::unique_ptr<crypto::TaggedDgram>(const plat::SharedPtr<io::Dgram>&,
                                                     crypto::DgramDirection)>
      make;
};

const Variant kVariants[] = {
    {"HMAC-SHA1", 16, true,
     [](const plat::SharedPtr<io::Dgram>& inner, crypto::DgramDirection dir) {
       auto d = std::make_unique<crypto::HmacShaDgram>(inner, 160);
       d->setKey(keyBytes(64), kCounter, dir);
       return std::unique_ptr<crypto::TaggedDgram>(std::move(d));
     }},
    {"AES-GCM", 16, false,
     [](const plat::SharedPtr<io::Dgram>& inner, crypto::DgramDirection dir) {
       auto d = std::make_unique<crypto::AesGcmDgram>(inner);
       d->setKey(keyBytes(16), kCounter, dir);
       return std::unique_ptr<crypto::TaggedDgram>(std::move(d));
     }},
};

std::string str(io::DgramBuf d) {
  return std::string(reinterpret_cast<const char*>(d.data), d.len);
}

// The result points into s, so the string must outlive every use of it; the tests therefore pass
// named strings and not temporaries.
io::DgramBuf buf(const std::string& s) {
  return {static_cast<int32_t>(s.size()), reinterpret_cast<const unsigned char*>(s.data())};
}

class Collector : public io::DgramHandler {
 public:
  void dgramReadable(io::Dgram* d) override {
    // The loop ends on null data and not on zero length, since an accepted empty payload has to be
    // counted as an empty string.
    for (io::DgramBuf b = d->receive(); b.data; b = d->receive())
      got.push_back(str(b));
  }
  std::vector<std::string> got;
};

// Polls up to 500 times with a 1 ms pause, so a lost datagram shows up after roughly half a second
// as an empty string. A sealed datagram is not empty itself, because it carries 20 bytes of
// overhead.
std::string captureSoon(io::UdpDgram& tap) {
  for (int i = 0; i < 500; i++) {
    io::DgramBuf d = tap.receive();
    if (d.data) return str(d);
    usleep(1000);
  }
  return "";
}

TEST(TaggedDgram, AuthenticDatagramsOnlyOnceOverLoopback) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    io::FdSelectManager mgr(true);
    io::UdpDgram tap(io::IpInfo("127.0.0.1", 0), false);
    auto* senderUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    senderUdp->connect(tap.myInfo(), nullptr);
    plat::SharedPtr<io::Dgram> senderInner(senderUdp);
    auto* receiverUdp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    io::IpInfo receiverAddr = receiverUdp->myInfo();
    plat::SharedPtr<io::Dgram> receiverInner(receiverUdp);
    auto sender = v.make(senderInner, crypto::DIR_OUT);
    auto receiver = v.make(receiverInner, crypto::DIR_IN);
    Collector collector;
    receiver->setHandler(&collector);

    std::string head = "first ", tail = "datagram";
    io::DgramBuf two[] = {buf(head), buf(tail)};
    sender->send(2, two);
    std::string d0 = captureSoon(tap);
    // 4 + 6 + 8 + 16 = 34 bytes: the two buffers leave as one datagram.
    ASSERT_EQ(d0.size(), 4 + head.size() + tail.size() + v.tagLen);
    EXPECT_EQ(d0.substr(0, 4), std::string("\0\0\0\0", 4));  // sequence number 0
    EXPECT_EQ(d0.substr(4, head.size() + tail.size()) == head + tail, v.clearPayload);

    std::string second = "second";
    io::DgramBuf one = buf(second);
    sender->send(1, &one);
    std::string d1 = captureSoon(tap);
    std::string tampered = d1;
    // Index 5 is the second payload byte, past the sequence number, so the forgery still claims
    // number 1. It is forwarded ahead of the genuine d1, which would be lost if a failed tag check
    // marked the number as used.
    tampered[5] ^= 1;
    std::string empty;
    sender->send(0, nullptr);  // an empty payload is a datagram too
    std::string d2 = captureSoon(tap);
    ASSERT_EQ(d2.size(), 4u + v.tagLen);

    // Forwarded in the order: original, replay, forged, genuine, empty,
    // a runt shorter than the overhead.
    for (const std::string& d : {d0, d0, tampered, d1, d2, std::string("abc")}) {
      io::DgramBuf b = buf(d);
      tap.sendTo(1, &b, receiverAddr, nullptr);
    }
    auto start = std::chrono::steady_clock::now();
    while (collector.got.size() < 3 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
      mgr.processEvents(20);
    // The wait above stops at the third delivery. These extra rounds give a replay, forgery or
    // runt that was wrongly accepted time to show up in got.
    for (int i = 0; i < 5; i++)
      mgr.processEvents(5);
    EXPECT_EQ(collector.got, (std::vector<std::string>{head + tail, second, ""}));
    EXPECT_TRUE(receiver->isReplay(0));
    EXPECT_FALSE(receiver->isReplay(3));
    // collector is declared after receiver and so is destroyed first; the handler is detached
    // before its pointer would dangle.
    receiver->setHandler(nullptr);
  }
}

TEST(TaggedDgram, SizesHideTheOverhead) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.name);
    auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    plat::SharedPtr<io::Dgram> inner(udp);
    auto d = v.make(inner, crypto::DIR_OUT);
    EXPECT_EQ(d->maxPayload(), udp->maxPayload() - (v.tagLen + 4));
    EXPECT_EQ(d->bandwidth(), -1);
    d->raiseVerifiedPayload(1000);
    // 1000 payload bytes mean 1020 on the socket: the value grows by the overhead on the way down
    // and shrinks by it when read back.
    EXPECT_EQ(udp->verifiedPayload(), 1000 + v.tagLen + 4);
    EXPECT_EQ(d->verifiedPayload(), 1000);
    EXPECT_EQ(d->myEndpoint(), udp->myEndpoint());
  }
}

}  // namespace
