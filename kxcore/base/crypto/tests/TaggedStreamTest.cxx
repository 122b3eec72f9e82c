/*
 * Checks that the HMAC-SHA1, AES-GCM and AES-EAX record streams give back what was written and
 * refuse what was altered, out of step or too big. Most tests loop over kVariants, whose factories
 * hide the differences in key and counter set-up, and build a wire image with sealAll before
 * reading it through openAll, drain or a loop of their own. Both ends must start from the same
 * counter offset, because each record advances the counter on its side. Some tests move the state
 * of a half-finished stream into an unkeyed object, or patch that state at fixed byte offsets.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/AesEaxInStream.h"
#include "crypto/AesEaxOutStream.h"
#include "crypto/AesGcmInStream.h"
#include "crypto/AesGcmOutStream.h"
#include "crypto/HmacShaInStream.h"
#include "crypto/HmacShaOutStream.h"
#include "rdr/FdInStream.h"
#include "rdr/FdOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// Delivers only the bytes fed so far and never waits: a non-blocking
// connection whose data arrive in pieces.
class TrickleInStream : public rdr::InStream {
 public:
  // ptr, end and checkpointPtr point into data_, which is not changed afterwards. With end at the
  // start, nothing is readable until feed moves it.
  explicit TrickleInStream(std::string data) : data_(std::move(data)) {
    ptr = end = checkpointPtr = data_.data();
  }
  void feed(size_t n) {
    // Clamped to the data, so feed(3) with 2 bytes left adds 2, and feedAll works after a partial
    // feed.
    fed_ = std::min(fed_ + n, data_.size());
    end = data_.data() + fed_;
  }
  void feedAll() { feed(data_.size()); }
  bool allFed() const { return fed_ == data_.size(); }
  uint64_t pos() override { return int(ptr - data_.data()); }
  bool overrun(int) override { return false; }

 private:
  std::string data_;
  size_t fed_ = 0;
};

plat::MBuf<unsigned char> bytes(int n, int seed) {
  plat::MBuf<unsigned char> b(n);
  for (int i = 0; i < n; i++)
    b.data()[i] = static_cast<unsigned char>(seed + 7 * i);
  return b;
}

struct Variant {
  const char* name;
  int tagLen;
  const char* failure;
  // counterOffset is added to the first byte of the per-record counter.
  std::function<std::unique_ptr<crypto::TaggedOutStream>(rdr::OutStream*, int, int)> makeOut;
  std::function<std::unique_ptr<crypto::TaggedInStream>(rdr::InStream*, int, int)> makeIn;
  // A fresh, unkeyed object of the same variant, as the receiving process
  // of a connection transfer makes it.
  std::function<std::unique_ptr<crypto::TaggedOutStream>(rdr::OutStream*)> makeBareOut;
  std::function<std::unique_ptr<crypto::TaggedInStream>(rdr::InStream*)> makeBareIn;
};

// Only c[0] takes the offset. The record counter counts up from that byte, so offset 3 (0x43
// instead of 0x40) equals the counter after three records; the small offsets used here cause no
// carry.
std::vector<unsigned char> counter(int n, int offset) {
  std::vector<unsigned char> c(n);
  for (int i = 0; i < n; i++)
    c[i] = static_cast<unsigned char>(0x40 + i);
  c[0] = static_cast<unsigned char>(c[0] + offset);
  return c;
}

const Variant kVariants[] = {
    {"HMAC-SHA1", 20, "HMAC authentication failure",
     [](rdr::OutStream* u, int bufSize, int off) {
       auto s = std::make_unique<crypto::HmacShaOutStream>(u, 160, bufSize);
       s->setKey(bytes(64, 1), counter(16, off).data());
       return std::unique_ptr<crypto::TaggedOutStream>(std::move(s));
     },
     [](rdr::InStream* u, int bufSize, int off) {
       auto s = std::make_unique<crypto::HmacShaInStream>(u, 160, bufSize);
       s->setKey(bytes(64, 1), counter(16, off).data());
       return std::unique_ptr<crypto::TaggedInStream>(std::move(s));
     },
     [](rdr::OutStream* u) {
       return std::unique_ptr<crypto::TaggedOutStream>(
           std::make_unique<crypto::HmacShaOutStream>(u, 160, 8192));
     },
     [](rdr::InStream* u) {
       return std::unique_ptr<crypto::TaggedInStream>(
           std::make_unique<crypto::HmacShaInStream>(u, 160, 18432));
     }},
    {"AES-GCM", 16, "AES authentication failure",
     [](rdr::OutStream* u, int bufSize, int off) {
       auto s = std::make_unique<crypto::AesGcmOutStream>(u, bufSize);
       s->setKey(bytes(32, 2), counter(12, off).data());
       return std::unique_ptr<crypto::TaggedOutStream>(std::move(s));
     },
     [](rdr::InStream* u, int bufSize, int off) {
       auto s = std::make_unique<crypto::AesGcmInStream>(u, bufSize);
       s->setKey(bytes(32, 2), counter(12, off).data());
       return std::unique_ptr<crypto::TaggedInStream>(std::move(s));
     },
     [](rdr::OutStream* u) {
       return std::unique_ptr<crypto::TaggedOutStream>(
           std::make_unique<crypto::AesGcmOutStream>(u, 8192));
     },
     [](rdr::InStream* u) {
       return std::unique_ptr<crypto::TaggedInStream>(
           std::make_unique<crypto::AesGcmInStream>(u, 18432));
     }},
    {"AES-EAX", 16, "AES authentication failure",
     [](rdr::OutStream* u, int bufSize, int off) {
       auto s = std::make_unique<crypto::AesEaxOutStream>(u, plat::MBuf<unsigned char>(), bufSize);
       auto c = counter(16, off);
       plat::MBuf<unsigned char> ctr(c.data(), 16, true);
       s->setKey(bytes(16, 3), &ctr);
       return std::unique_ptr<crypto::TaggedOutStream>(std::move(s));
     },
     [](rdr::InStream* u, int bufSize, int off) {
       auto s = std::make_unique<crypto::AesEaxInStream>(u, plat::MBuf<unsigned char>(), bufSize);
       auto c = counter(16, off);
       plat::MBuf<unsigned char> ctr(c.data(), 16, true);
       s->setKey(bytes(16, 3), &ctr);
       return std::unique_ptr<crypto::TaggedInStream>(std::move(s));
     },
     [](rdr::OutStream* u) {
       return std::unique_ptr<crypto::TaggedOutStream>(
           std::make_unique<crypto::AesEaxOutStream>(u, plat::MBuf<unsigned char>(), 0));
     },
     [](rdr::InStream* u) {
       return std::unique_ptr<crypto::TaggedInStream>(
           std::make_unique<crypto::AesEaxInStream>(u, plat::MBuf<unsigned char>(), 0));
     }},
};

std::string pattern(size_t n, int seed = 0) {
  std::string s(n, '\0');
  // i * 31 alone repeats every 256 bytes. The i >> 8 term breaks that up: with seed 0, byte 0 is 0
  // and byte 256 is 1, so a swapped or repeated block shows up.
  for (size_t i = 0; i < n; i++)
    s[i] = char((i * 31 + seed) ^ (i >> 8));
  return s;
}

// The flush after each message ends its record, so messages do not share one. A message above
// bufSize spans several: 20000 bytes at 8192 make three.
std::string sealAll(const Variant& v, const std::vector<std::string>& messages, int bufSize = 8192,
                    int offset = 0) {
  rdr::MemOutStream wire;
  auto out = v.makeOut(&wire, bufSize, offset);
  for (const auto& m : messages) {
    out->writeBytes(m.data(), int(m.size()));
    out->flush();
  }
  return std::string(wire.data(), wire.length());
}

// Reads what is readable now, without waiting.
std::string drain(rdr::InStream& in) {
  std::string got;
  while (in.check(false, 1)) {
    int n = in.nUnread();
    got.append(static_cast<const char*>(in.getItems(1, &n, false)), n);
    // Marks the bytes as consumed, so the stream may reuse their room for the next record.
    in.setCheckpoint();
  }
  return got;
}

std::string openAll(const Variant& v, const std::string& wire, int bufSize = 18432,
                    int offset = 0) {
  rdr::MemInStream underlying(wire.data(), int(wire.size()));
  auto in = v.makeIn(&underlying, bufSize, offset);
  std::string got;
  // Both streams must run dry: the underlying one may be empty while decrypted bytes still wait,
  // or hold further records when none do. A failing record leaves the loop by exception.
  while (underlying.nUnread() || in->nUnread()) {
    in->check(true, 1);
    int n = in->nUnread();
    got.append(static_cast<const char*>(in->getItems(1, &n, false)), n);
    in->setCheckpoint();
  }
  return got;
}

// Compares long byte strings without printing them.
testing::AssertionResult same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i])
    i++;
  return testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << ", first difference at " << i;
}

// Only plat::Exception is turned into text; anything else passes through and fails the test. The
// fixed text for no exception makes a missing failure readable in the comparison.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (plat::Exception& e) {
    return e.message();
  }
  return "no exception";
}

TEST(TaggedStream, PlaintextRoundTrips) {
  const std::vector<std::string> messages = {"a", pattern(20000), pattern(8192, 1), pattern(1, 2),
                                             pattern(100, 3)};
  std::string all;
  for (const auto& m : messages)
    all += m;
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    std::string wire = sealAll(v, messages);
    EXPECT_TRUE(same(openAll(v, wire), all));
    // The body is encrypted unless the variant only authenticates.
    bool clear = wire.find(pattern(100, 3)) != std::string::npos;
    // The last message fits in one record, so its 100 bytes are contiguous on the wire if they are
    // not encrypted.
    EXPECT_EQ(clear, std::string(v.name) == "HMAC-SHA1");
  }
}

// Each side writes through its own output stream and reads the other's
// over a real socket pair: the peer echoes everything back.
TEST(TaggedStream, PeersInteroperateOverASocketPair) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const std::string data = pattern(100000);
    std::string peerError;
    std::thread peer([&] {
      // An exception that leaves a thread function ends the process, so its text is handed over in
      // peerError, which the test reads only after join.
      try {
        rdr::FdInStream fromA(fds[1]);
        rdr::FdOutStream toA(fds[1]);
        auto in = v.makeIn(&fromA, 18432, 0);
        auto out = v.makeOut(&toA, 8192, 7);  // the other direction has its own counter
        std::vector<char> buf(data.size());
        for (size_t got = 0; got < buf.size();) {
          in->check(true, 1);
          int n = std::min<int>(in->nUnread(), int(buf.size() - got));
          memcpy(buf.data() + got, in->getItems(1, &n, false), n);
          in->setCheckpoint();
          out->writeBytes(buf.data() + got, n);
          got += n;
        }
        out->flush();
      } catch (plat::Exception& e) {
        peerError = e.message();
      }
    });
    std::string echoed;
    {
      rdr::FdInStream fromB(fds[0]);
      rdr::FdOutStream toB(fds[0]);
      auto out = v.makeOut(&toB, 8192, 0);
      auto in = v.makeIn(&fromB, 18432, 7);
      out->writeBytes(data.data(), int(data.size()));
      out->flush();
      while (echoed.size() < data.size()) {
        in->check(true, 1);
        int n = in->nUnread();
        echoed.append(static_cast<const char*>(in->getItems(1, &n, false)), n);
        in->setCheckpoint();
      }
    }
    peer.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(peerError, "");
    EXPECT_TRUE(same(echoed, data));
  }
}

TEST(TaggedStream, RecordsEndWhereTheBufferFillsOrAtFlush) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    rdr::MemOutStream wire;
    auto out = v.makeOut(&wire, 8192, 0);
    std::string data = pattern(20000);
    out->writeBytes(data.data(), int(data.size()));
    // length() counts what was written, including the 3616 bytes not yet sealed.
    EXPECT_EQ(out->length(), 20000);
    out->flush();
    out->flush();  // nothing written: no empty record
    std::vector<int> bodies;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(wire.data());
    for (int off = 0; off < int(wire.length());) {
      // A record is a two-byte big-endian body length, the body and the tag. The last body of 3616
      // bytes has the length bytes 0x0e 0x20, and its record takes 3638 bytes with a 20-byte tag.
      int len = (p[off] << 8) | p[off + 1];
      bodies.push_back(len);
      off += 2 + len + v.tagLen;
      ASSERT_LE(off, wire.length());
    }
    EXPECT_EQ(bodies, (std::vector<int>{8192, 8192, 3616}));
    // The receiver's counter advanced by three: a fourth record from a
    // sender keyed three ahead follows on.
    std::string next = sealAll(v, {"next"}, 8192, 3);
    EXPECT_TRUE(same(openAll(v, std::string(wire.data(), wire.length()) + next), data + "next"));
  }
}

TEST(TaggedStream, WrongCounterFailsTheFirstRecord) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    std::string wire = sealAll(v, {"hello"});
    // Sealed with offset 0 and opened with 1: even an intact first record must fail, as the tag
    // depends on the counter.
    EXPECT_EQ(failureOf([&] { openAll(v, wire, 18432, 1); }), v.failure);
  }
}

TEST(TaggedStream, TamperingWithAnyByteFailsTheRecord) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string wire = sealAll(v, {pattern(40)});
    // Padding keeps a tampered length inside the data, so every case
    // reaches the tag check.
    const std::string padding(70000, 'p');
    for (size_t i = 0; i < wire.size(); i++) {
      SCOPED_TRACE(i);
      std::string bad = wire + padding;
      // The length is 40, stored as 0x00 0x28. Flipping the low bit gives 296 for byte 0 and 41
      // for byte 1, both covered by the padding.
      bad[i] ^= (i < 2) ? 0x01 : 0x80;
      rdr::MemInStream underlying(bad.data(), int(bad.size()));
      // 70000 exceeds the largest two-byte length, 65535, so the size check cannot answer before
      // the tag check.
      auto in = v.makeIn(&underlying, 70000, 0);
      EXPECT_EQ(failureOf([&] { in->check(true, 1); }), v.failure);
      EXPECT_EQ(in->nUnread(), 0);
    }
  }
}

TEST(TaggedStream, NothingIsReadableBeforeTheLastTagByte) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    const std::string data = pattern(1000);
    const std::string wire = sealAll(v, {data});
    TrickleInStream underlying(wire);
    auto in = v.makeIn(&underlying, 18432, 0);
    std::string got;
    while (!underlying.allFed()) {
      EXPECT_TRUE(drain(*in).empty());
      // With a 20-byte tag the record has 1022 bytes, so 340 steps of 3 leave 2 for the last feed.
      // Until that one, the missing tag bytes must keep every plaintext byte back.
      underlying.feed(3);
      if (!underlying.allFed()) {
        EXPECT_FALSE(in->check(false, 1));
      }
    }
    EXPECT_TRUE(same(drain(*in), data));
    EXPECT_FALSE(in->pending() && in->nUnread() == 0);
  }
}

TEST(TaggedStream, RecordLargerThanTheReceiverFails) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    // The sender's buffer of 4000 lets the 2000 bytes go out as one record, twice what the
    // receiver of 1000 can hold. The 300-byte record in front still has to arrive.
    std::string wire = sealAll(v, {pattern(300), pattern(2000)}, 4000);
    rdr::MemInStream underlying(wire.data(), int(wire.size()));
    auto in = v.makeIn(&underlying, 1000, 0);
    std::string got;
    std::string failure = failureOf([&] {
      for (;;) {
        in->check(true, 1);
        int n = in->nUnread();
        got.append(static_cast<const char*>(in->getItems(1, &n, false)), n);
        in->setCheckpoint();
      }
    });
    EXPECT_EQ(failure, "TaggedInStream: message too large");
    EXPECT_TRUE(same(got, pattern(300)));
  }
}

// The receiver holds 20 unread bytes of one record in a 32-byte buffer when
// a 16-byte record arrives: its body must not be decrypted past the end of
// the buffer; the read fails cleanly instead.
TEST(TaggedStream, FullBufferNeverOverflows) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    std::string wire = sealAll(v, {pattern(20), pattern(16, 5)});
    rdr::MemInStream underlying(wire.data(), int(wire.size()));
    auto in = v.makeIn(&underlying, 32, 0);
    char dst[36];
    // Asking for all 36 bytes in one call keeps the first 20 in the buffer; with the next 16 they
    // would need 36 of 32.
    EXPECT_EQ(failureOf([&] { in->readBytes(dst, 36); }), "TaggedInStream: message too large");
  }
}

TEST(TaggedStream, ConsumingMakesRoomForTheNextRecord) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    std::string wire = sealAll(v, {pattern(20), pattern(30, 5), pattern(25, 6)});
    rdr::MemInStream underlying(wire.data(), int(wire.size()));
    auto in = v.makeIn(&underlying, 32, 0);
    std::string got;
    // Each record fits in 32 bytes but no two do together, 20 + 30 being 50. Without setCheckpoint
    // after each read, the next record would find no room.
    for (int len : {20, 30, 25}) {
      char dst[32];
      const void* p = in->readBytes(dst, len);
      got.append(static_cast<const char*>(p), len);
      in->setCheckpoint();
    }
    EXPECT_TRUE(same(got, pattern(20) + pattern(30, 5) + pattern(25, 6)));
  }
}

TEST(TaggedStream, CounterWrapsToZero) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    rdr::MemOutStream wire;
    auto out = v.makeBareOut(&wire);
    // Key through a state record whose counter is all ones.
    rdr::MemOutStream state;
    auto keyed = v.makeOut(&wire, 8192, 0);
    keyed->serialize(state);
    // The counter starts at byte 12 of the state record and is 12 bytes long for AES-GCM, 16 for
    // the others.
    const int counterLen = std::string(v.name) == "AES-GCM" ? 12 : 16;
    // Must precede unserialize, which reads these bytes. After one record the increment carries
    // through every byte and leaves the counter all zeros, with no error.
    memset(state.data() + 12, 0xff, counterLen);
    rdr::MemInStream stateIn(state.data(), state.length());
    out->unserialize(stateIn);
    out->writeBytes("x", 1);
    out->flush();
    rdr::MemOutStream after;
    out->serialize(after);
    EXPECT_TRUE(same(std::string(after.data() + 12, counterLen), std::string(counterLen, '\0')));
  }
}

TEST(TaggedStream, OutputStateMovesMidRecord) {
  for (const auto& v : kVariants) {
    SCOPED_TRACE(v.name);
    rdr::MemOutStream wire;
    auto first = v.makeOut(&wire, 8192, 0);
    std::string data = pattern(9000);
    first->writeBytes(data.data(), 8500);  // one record sealed, 308 bytes pending
    rdr::MemOutStream state;
    first->serialize(state);
    // Destroying the first stream must not flush: the 308 pending bytes travel in the state and
    // would otherwise reach the wire twice.
    first.reset();

    auto second = v.makeBareOut(&wire);
    rdr::MemInStream stateIn(state.data(), state.length());
    second->unserialize(stateIn);
    // length() goes on from the old object's count. With 500 more bytes the open record grows from
    // 308 to 808.
    EXPECT_EQ(second->length(), 8500);
    second->writeBytes(data.data() + 8500, 500);
    second->flush();
    EXPECT_TRUE(same(openAll(v, std::string(wire.data(), wire.length())), data));
  }
}

TEST(TaggedStream, InputStateMovesMidRecord) {
  // The cuts fall inside the length, right after it, in the body and around the end of the first
  // record. With a 20-byte tag that record ends at 1022; with 16 it ends at 1018, so a cut at 1022
  // then lies 4 bytes into the second one.
  const size_t kCuts[] = {1, 2, 3, 39, 100, 1022, 1025, 1037};
  for (const auto& v : kVariants) {
    for (size_t cut : kCuts) {
      SCOPED_TRACE(testing::Message() << v.name << " cut " << cut);
      const std::string data = pattern(1000) + pattern(777, 9);
      const std::string wire = sealAll(v, {pattern(1000), pattern(777, 9)});
      TrickleInStream underlying(wire);
      auto first = v.makeIn(&underlying, 18432, 0);
      underlying.feed(cut);
      std::string got = drain(*first);
      // Consume part of what is readable, leaving some retained.
      rdr::MemOutStream state;
      first->serialize(state);
      // The new connection starts at the first byte that the old stream had not taken; what it had
      // taken of an unfinished record is in the state.
      const std::string rest = wire.substr(underlying.pos());
      first.reset();

      TrickleInStream underlying2(rest);
      auto second = v.makeBareIn(&underlying2);
      rdr::MemInStream stateIn(state.data(), state.length());
      second->unserialize(stateIn);
      EXPECT_EQ(second->pos(), int(got.size()));
      underlying2.feedAll();
      got += drain(*second);
      EXPECT_TRUE(same(got, data));
    }
  }
}

TEST(TaggedStream, BadStateRecordsAreRefused) {
  // The byte offsets patched below are written out by hand, so a change in the state layout must
  // move them too.
  const Variant& v = kVariants[0];
  {
    rdr::MemOutStream wire, state;
    auto out = v.makeOut(&wire, 8192, 0);
    out->writeBytes("abc", 3);
    out->serialize(state);
    // This is the high byte of the field; 0x7f in the low byte would be just 127 and pass the
    // limit of 8192.
    state.data()[8] = char(0x7f);  // plainLen far above bufSize
    rdr::MemInStream in(state.data(), state.length());
    auto fresh = v.makeBareOut(&wire);
    EXPECT_EQ(failureOf([&] { fresh->unserialize(in); }),
              "TaggedOutStream: plainLen exceeds bufSize");
  }
  {
    rdr::MemInStream underlying("", 0);
    auto in = v.makeIn(&underlying, 18432, 0);
    rdr::MemOutStream state;
    in->serialize(state);
    state.data()[22] = 0x7f;  // the checkpoint offset
    rdr::MemInStream stateIn(state.data(), state.length());
    auto fresh = v.makeBareIn(&underlying);
    EXPECT_EQ(failureOf([&] { fresh->unserialize(stateIn); }),
              "TaggedInStream::serializePtrIn: ptr exceeds bufSize");
  }
}

TEST(TaggedStream, OversizedItemIsRefused) {
  rdr::MemOutStream wire;
  auto out = kVariants[2].makeOut(&wire, 64, 0);
  // 65 bytes can never be contiguous in a 64-byte buffer, so flushing would not help and the call
  // must throw.
  EXPECT_EQ(failureOf([&] { out->overrun(65, 1); }),
            "TaggedOutStream overrun: max itemSize exceeded");
}

TEST(TaggedStream, SpaceAvailableCountsRecordOverhead) {
  rdr::MemOutStream wire(1000, 1000);  // 1000 bytes of room
  crypto::HmacShaOutStream out(&wire, 160, 100);
  // 8 records of 100 + 22 bytes take 976; the last 24 hold 2 more bytes.
  EXPECT_EQ(out.spaceAvailable(), 8 * 100 + 2);
  out.writeBytes("abc", 3);
  EXPECT_EQ(out.spaceAvailable(), 8 * 100 + 2 - 3);
}

TEST(TaggedStreamDeathTest, KeyOfTheWrongLengthAborts) {
  rdr::MemOutStream wire;
  crypto::HmacShaOutStream out(&wire, 160, 0);
  unsigned char ctr[16] = {};
  // The HMAC stream is given 64-byte keys elsewhere in these tests, so 32 must abort. EXPECT_DEATH
  // takes a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(out.setKey(bytes(32, 0), ctr), "key.length\\(\\) == correctKeyLen");
  crypto::AesGcmOutStream gcm(&wire, 0);
  // 24 bytes is a valid AES key size in general, but this stream refuses it; the tests above key
  // it with 32.
  EXPECT_DEATH(gcm.setKey(bytes(24, 0), ctr), "key.length\\(\\) == 16");
}

}  // namespace
