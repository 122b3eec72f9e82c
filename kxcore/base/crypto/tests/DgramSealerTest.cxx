/*
 * Seals datagrams with each of three algorithms and opens them with a second object, checking
 * layout, replay window, rebuilding of sequence numbers, rekeying and refusals. The variant table
 * builds sealers with fixed keys, sealOne and openOne turn calls into strings, and a refused
 * datagram shows as "<dropped>". Because a sealer numbers its datagrams from 0, a test that keeps
 * them in a vector can use the sequence number as index. The forge helper builds a datagram
 * without a sealer, which lets a test jump to numbers near the 32-bit wrap without sending
 * billions of datagrams.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/AesGcmDgramSealer.h"
#include "crypto/Hmac.h"
#include "crypto/HmacShaDgramSealer.h"

namespace {

plat::MBuf<unsigned char> bytes(int n, int seed) {
  plat::MBuf<unsigned char> b(n);
  // The pattern wraps modulo 256: with seed 1, the byte at index 85 is 1 + 255, stored as 0.
  for (int i = 0; i < n; i++)
    b.data()[i] = static_cast<unsigned char>(seed + 3 * i);
  return b;
}

// Starting counter. In forge, byte 0 is the least significant one when the sequence number is
// added.
const unsigned char kCounter[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

struct Variant {
  const char* name;
  // Bytes of tag on the wire. The HMAC variants send a shortened MAC: 16 of the 20 bytes of SHA-1
  // and 32 of the 64 of SHA-512.
  int tagLen;
  std::function<std::unique_ptr<crypto::DgramSealer>(const unsigned char* counter)> make;
};

// Both directions keyed alike, so one object can talk to another.
const Variant kVariants[] = {
    {"HMAC-SHA1", 16,
     [](const unsigned char* counter) {
       auto s = std::make_unique<crypto::HmacShaDgramSealer>(160, 1500);
       s->setKey(bytes(64, 1), counter, crypto::DIR_OUT);
       s->setKey(bytes(64, 1), counter, crypto::DIR_IN);
       return std::unique_ptr<crypto::DgramSealer>(std::move(s));
     }},
    {"HMAC-SHA512", 32,
     [](const unsigned char* counter) {
       auto s = std::make_unique<crypto::HmacShaDgramSealer>(512, 1500);
       s->setKey(bytes(128, 1), counter, crypto::DIR_OUT);
       s->setKey(bytes(128, 1), counter, crypto::DIR_IN);
       return std::unique_ptr<crypto::DgramSealer>(std::move(s));
     }},
    {"AES-GCM", 16,
     [](const unsigned char* counter) {
       auto s = std::make_unique<crypto::AesGcmDgramSealer>(1500);
       s->setKey(bytes(16, 2), counter, crypto::DIR_OUT);
       s->setKey(bytes(16, 2), counter, crypto::DIR_IN);
       return std::unique_ptr<crypto::DgramSealer>(std::move(s));
     }},
};

std::string payloadOf(uint64_t seq) {
  return "payload " + std::to_string(seq) + std::string(37, 'x');
}

std::string sealOne(crypto::DgramSealer& s, const std::string& payload) {
  // Uneven pieces exercise the carried partial block.
  std::vector<crypto::DgramBuffer> pieces;
  // Piece sizes run 3, 7, 15, 31 and so on, with the last one cut to fit. A 46-byte payload goes
  // out as 3, 7, 15 and 21 bytes. An empty payload would give no pieces at all.
  for (size_t off = 0, n = 3; off < payload.size(); off += n, n = n * 2 + 1)
    pieces.push_back({int(std::min(n, payload.size() - off)), payload.data() + off});
  int len = 0;
  const unsigned char* p = s.seal(int(pieces.size()), pieces.data(), &len);
  return std::string(reinterpret_cast<const char*>(p), len);
}

// nullopt-like: "<dropped>" when the datagram is refused.
std::string openOne(crypto::DgramSealer& s, const std::string& dgram) {
  int n = -1;
  const unsigned char* p =
      s.open(int(dgram.size()), reinterpret_cast<const unsigned char*>(dgram.data()), &n);
  // The pointer decides, not the length: an opened datagram may have a length of 0.
  return p ? std::string(reinterpret_cast<const char*>(p), n) : "<dropped>";
}

TEST(DgramSealer, PayloadTravelsWithSequenceNumberAndTag) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    auto sender = v.make(kCounter), receiver = v.make(kCounter);
    std::string d0 = sealOne(*sender, payloadOf(0));
    std::string d1 = sealOne(*sender, payloadOf(1));
    EXPECT_EQ(d1.size(), 4 + payloadOf(1).size() + v.tagLen);
    // The explicit length is needed, since the zero bytes would otherwise end the string at once.
    // The number is big-endian on the wire.
    EXPECT_EQ(d1.substr(0, 4), std::string("\0\0\0\1", 4));
    EXPECT_EQ(openOne(*receiver, d0), payloadOf(0));
    EXPECT_EQ(openOne(*receiver, d1), payloadOf(1));
    EXPECT_EQ(sender->overhead(), 4 + v.tagLen);
  }
}

struct OrderCase {
  const char* name;
  std::vector<uint64_t> arrivals;
  std::vector<bool> accepted;
};

// The expected window starts are the highest number rounded down to a multiple of 64, minus 192:
// 300 gives 256 - 192 = 64, and 1000 gives 960 - 192 = 768.
const OrderCase kOrderCases[] = {
    {"reordered", {2, 0, 1}, {true, true, true}},
    {"replayed", {0, 1, 2, 2, 0, 1}, {true, true, true, false, false, false}},
    // After 300 the window starts at 64: 63 is too old, 64 to 299 arrive
    // once each.
    {"window slides", {300, 63, 64, 299, 64, 150}, {true, false, true, true, false, true}},
    {"far ahead then back", {1000, 768, 767, 999}, {true, true, false, true}},  // base 768
};

TEST(DgramSealer, ReplayWindowAcceptsEachNumberOnce) {
  for (const auto& v : kVariants) {
    auto sender = v.make(kCounter);
    std::vector<std::string> sent;
    for (uint64_t s = 0; s <= 1000; s++)
      sent.push_back(sealOne(*sender, payloadOf(s)));
    for (const auto& c : kOrderCases) {
      SCOPED_TRACE(testing::Message() << v.name << " " << c.name);
      // A fresh receiver for each case, so that numbers seen in one case don't count as replays in
      // the next.
      auto receiver = v.make(kCounter);
      for (size_t i = 0; i < c.arrivals.size(); i++) {
        SCOPED_TRACE(c.arrivals[i]);
        std::string got = openOne(*receiver, sent[c.arrivals[i]]);
        EXPECT_EQ(got, c.accepted[i] ? payloadOf(c.arrivals[i]) : "<dropped>");
      }
    }
  }
}

TEST(DgramSealer, WindowBaseAfter300) {
  auto sender = kVariants[0].make(kCounter), receiver = kVariants[0].make(kCounter);
  std::string d;
  for (int s = 0; s <= 300; s++)
    d = sealOne(*sender, payloadOf(s));
  // The receiver gets only number 300; the 300 datagrams before it are sealed just to bring the
  // sender's count there.
  ASSERT_NE(openOne(*receiver, d), "<dropped>");
  EXPECT_EQ(receiver->windowBase(), 64u);
  EXPECT_TRUE(receiver->isReplay(63));
  EXPECT_FALSE(receiver->isReplay(64));
  EXPECT_TRUE(receiver->isReplay(300));
  // 320 is the first number past the window of 64 to 319, so it counts as new.
  EXPECT_FALSE(receiver->isReplay(64 + 256));
}

// An HMAC-SHA1 datagram for any sequence number, built by hand.
std::string forge(uint64_t seq, const std::string& payload) {
  unsigned char counter[16];
  unsigned carry = 0;
  uint64_t n = seq;
  // Adds the full 64-bit number to the 16-byte counter, lowest byte first, with carry. For seq
  // 255, byte 0 is 9 + 255 = 264, stored as 8 with carry 1, and byte 1 becomes 8 + 0 + 1 = 9.
  for (int i = 0; i < 16; i++) {
    unsigned sum = kCounter[i] + unsigned(n & 0xff) + carry;
    counter[i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
    n >>= 8;
  }
  // Only the low 32 bits travel, but the MAC covers a counter made from all 64. A receiver that
  // rebuilds the upper half wrongly computes another MAC and drops the datagram.
  const uint32_t wire = uint32_t(seq);
  const unsigned char header[4] = {
      static_cast<unsigned char>(wire >> 24), static_cast<unsigned char>(wire >> 16),
      static_cast<unsigned char>(wire >> 8), static_cast<unsigned char>(wire)};
  plat::MBuf<unsigned char> key = bytes(64, 1);
  crypto::Hmac hmac(160, key.data(), key.length());
  hmac.update(counter, 16);
  hmac.update(header, 4);
  hmac.update(payload.data(), payload.size());
  unsigned char mac[20];
  hmac.finish(mac, sizeof(mac));
  return std::string(reinterpret_cast<const char*>(header), 4) + payload +
         std::string(reinterpret_cast<const char*>(mac), 16);
}

TEST(DgramSealer, RebuildsSequenceNumbersAcrossTheWireWrap) {
  auto receiver = kVariants[0].make(kCounter);
  const uint64_t kWrap = uint64_t(1) << 32;
  struct Step {
    uint64_t seq;
    bool accepted;
  };
  // The order matters, because a number is rebuilt relative to those accepted before. From
  // 0x7fffffff, kWrap - 2 is again exactly 0x7fffffff ahead, so the wire value refused at first is
  // now accepted.
  const Step kSteps[] = {
      {kWrap - 2, false},                     // wire 0xfffffffe from 0 would be -2: below 0
      {0x7fffffff, true},                     // the furthest step forwards
      {kWrap - 2, true},  {kWrap + 5, true},  // arrives as wire value 5
      {kWrap - 1, true},                      // still inside the window, not seen yet
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.seq);
    std::string got = openOne(*receiver, forge(step.seq, "p"));
    EXPECT_EQ(got, step.accepted ? "p" : "<dropped>");
  }
  // The number accepted last, not the highest one: kWrap + 5 came earlier.
  EXPECT_EQ(receiver->lastSeq(), kWrap - 1);
}

TEST(DgramSealer, RekeyingTheSendSideCountsFromTheDatagramsSent) {
  const unsigned char kOther[16] = {0xaa, 0xbb};
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    auto sender = v.make(kCounter);
    for (int i = 0; i < 3; i++)
      sealOne(*sender, payloadOf(i));
    // This receiver has seen nothing and knows only the new counter, so it can open the datagram
    // only if the number on the wire and the sender's new counter position agree. The key bytes
    // set below must match those in kVariants.
    auto receiver = v.make(kOther);
    // Rekey only the sending direction with the receiver's material.
    if (auto* h = dynamic_cast<crypto::HmacShaDgramSealer*>(sender.get()))
      h->setKey(bytes(v.tagLen == 32 ? 128 : 64, 1), kOther, crypto::DIR_OUT);
    else
      static_cast<crypto::AesGcmDgramSealer*>(sender.get())
          ->setKey(bytes(16, 2), kOther, crypto::DIR_OUT);
    EXPECT_EQ(openOne(*receiver, sealOne(*sender, payloadOf(3))), payloadOf(3));
  }
}

TEST(DgramSealer, EmptyPayloadIsAccepted) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    auto sender = v.make(kCounter), receiver = v.make(kCounter);
    int len = 0;
    const unsigned char* d = sender->seal(0, nullptr, &len);
    ASSERT_EQ(len, 4 + v.tagLen);
    std::string dgram(reinterpret_cast<const char*>(d), len);
    // Starts at -1 so that the 0 checked below must have been written by open.
    int n = -1;
    const unsigned char* p =
        receiver->open(len, reinterpret_cast<const unsigned char*>(dgram.data()), &n);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(n, 0);
  }
}

TEST(DgramSealer, BadDatagramsLeaveTheStateAlone) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    auto sender = v.make(kCounter), receiver = v.make(kCounter);
    std::vector<std::string> sent;
    for (int s = 0; s <= 5; s++)
      sent.push_back(sealOne(*sender, payloadOf(s)));
    ASSERT_EQ(openOne(*receiver, sent[1]), payloadOf(1));
    // Flips one bit in each byte in turn, covering header, payload and tag. A flip in the header
    // claims another sequence number, which must not move the window either.
    for (size_t i = 0; i < sent[5].size(); i++) {
      SCOPED_TRACE(i);
      std::string bad = sent[5];
      bad[i] ^= 0x10;
      EXPECT_EQ(openOne(*receiver, bad), "<dropped>");
    }
    // One byte shorter than the smallest datagram, a 4-byte header plus the tag.
    EXPECT_EQ(openOne(*receiver, sent[5].substr(0, 3 + v.tagLen)), "<dropped>");
    EXPECT_EQ(openOne(*receiver, std::string(65536, 'x')), "<dropped>");
    EXPECT_EQ(receiver->lastSeq(), 1u);
    // The refused copies carried number 5, yet it must not be marked as seen, or the genuine
    // datagram below would be dropped.
    EXPECT_FALSE(receiver->isReplay(5));
    EXPECT_EQ(openOne(*receiver, sent[5]), payloadOf(5));
  }
}

TEST(DgramSealerDeathTest, UnkeyedDirectionAborts) {
  crypto::AesGcmDgramSealer sealer(1500);
  int len;
  // The brackets are escaped because the expected text is a regular expression.
  EXPECT_DEATH(sealer.seal(0, nullptr, &len), "keySet\\[DIR_OUT\\]");
}

}  // namespace
