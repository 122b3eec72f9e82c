// The input stream of a cloud connection in front of changing inner
// streams: positions across replacements and beyond 4 GiB, stored
// failures, and the would-block behaviour of a real socket passed through.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosted/HostedInStream.h"
#include "rdr/Exception.h"
#include "rdr/FdInStream.h"
#include "rdr/MemInStream.h"

namespace hosted {
namespace {

std::string take(rdr::InStream& in, int n) {
  std::string out(size_t(n), '\0');
  const void* p = in.readBytes(out.data(), n);
  if (p != out.data()) memcpy(out.data(), p, size_t(n));
  return out;
}

// Every byte consumed through the stream counts, whichever inner stream it
// came from, and reading goes on in the new one where it starts.
TEST(HostedInStream, PositionsContinueAcrossReplacedInnerStreams) {
  struct Case {
    const char* what;
    std::vector<std::string> inners;  // each inner stream's bytes
    std::vector<int> reads;           // bytes read from each
  };
  const Case cases[] = {
      {"two streams read to the end", {"abcdef", "ghij"}, {6, 4}},
      {"unread bytes of the old stream are left behind", {"abcdef", "ghij"}, {2, 3}},
      {"nothing read from the first", {"abc", "defg", "h"}, {0, 4, 1}},
      {"three replacements", {"a", "bc", "def", "ghij"}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostedInStream s;
    EXPECT_EQ(s.pos(), 0u);
    uint64_t consumed = 0;
    std::vector<std::unique_ptr<rdr::MemInStream>> inners;
    for (size_t i = 0; i < c.inners.size(); i++) {
      inners.push_back(
          std::make_unique<rdr::MemInStream>(c.inners[i].data(), int(c.inners[i].size())));
      s.setInner(inners.back().get());
      EXPECT_EQ(s.pos(), consumed);
      EXPECT_EQ(s.checkpointPosition(), consumed);
      EXPECT_EQ(take(s, c.reads[i]), c.inners[i].substr(0, size_t(c.reads[i])));
      consumed += uint64_t(c.reads[i]);
      EXPECT_EQ(s.pos(), consumed);
    }
    // The last inner stream goes; what was read stays counted.
    s.setInner(nullptr);
    EXPECT_EQ(s.pos(), consumed);
    EXPECT_FALSE(s.check(false, 1));
  }
}

TEST(HostedInStream, NothingToReadBeforeTheFirstConnection) {
  HostedInStream s;
  EXPECT_FALSE(s.check(false, 1));
  EXPECT_THROW(s.readU8(), rdr::BlockException);
  EXPECT_FALSE(s.atEnd());
  s.setCheckpoint();
  s.rewind();
  EXPECT_EQ(s.pos(), 0u);
}

// After the audit failed, bytes that were visible are gone and every read
// that needs more throws the audit error, also once new bytes arrive.
TEST(HostedInStream, StoredFailureIsPermanent) {
  const std::string data = "0123456789";
  rdr::MemInStream first(data.data(), int(data.size()));
  HostedInStream s;
  s.setInner(&first);
  EXPECT_EQ(take(s, 3), "012");
  EXPECT_EQ(s.nUnread(), 7);
  s.fail(HostedException(kServicePeerToPeer, "AuditFailed", "conn-success refused"));
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.nUnread(), 0);
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    try {
      s.readU8();
      ADD_FAILURE() << "read after the failure";
    } catch (const HostedException& e) {
      EXPECT_STREQ(e.errorName(), "AuditFailed");
      EXPECT_STREQ(e.message(), "Hosted Peer-to-Peer error: conn-success refused");
    }
  }
  EXPECT_EQ(s.pos(), 3u);
  rdr::MemInStream second(data.data(), int(data.size()));
  s.setInner(&second);
  EXPECT_EQ(s.nUnread(), 0);
  EXPECT_THROW(s.readU8(), HostedException);
  s.setCheckpoint();
  s.rewind();
  EXPECT_EQ(s.nUnread(), 0);
}

// A non-blocking socket that has not got all of an item: the would-block
// exception comes through, the reader rewinds to its checkpoint, and reads
// the item whole once the rest has arrived.
TEST(HostedInStream, WouldBlockOfTheInnerStreamRewindsToTheCheckpoint) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  rdr::FdInStreamOwn inner(fds[0]);
  inner.setNonBlocking(true);
  HostedInStream s;
  s.setInner(&inner);

  ASSERT_EQ(write(fds[1], "\x00\x00", 2), 2);
  s.setCheckpoint();
  EXPECT_THROW(s.readU32(), rdr::BlockException);
  EXPECT_EQ(s.pos(), 0u);
  ASSERT_EQ(write(fds[1],
                  "\x01\x02"
                  "ab",
                  4),
            4);
  EXPECT_EQ(s.readU32(), 0x102u);
  EXPECT_EQ(s.pos(), 4u);
  s.setCheckpoint();
  EXPECT_EQ(take(s, 2), "ab");
  EXPECT_THROW(s.readU8(), rdr::BlockException);
  EXPECT_EQ(s.pos(), 4u);
  EXPECT_EQ(take(s, 2), "ab");
  // reposition is the shared behaviour over this stream's positions.
  EXPECT_THROW(s.reposition(3), plat::Exception);
  s.reposition(5);
  EXPECT_EQ(s.pos(), 5u);
  EXPECT_EQ(s.readU8(), 'b');
  close(fds[1]);
}

// An inner stream of endless bytes, byte i of the stream being i % 256. Its
// window slides by whole multiples of 256 past the checkpoint, so positions
// far beyond 32 bits come from a 1 MiB buffer.
class EndlessInStream : public rdr::InStream {
 public:
  EndlessInStream() : buf_(kSize) {
    for (int i = 0; i < kSize; i++)
      buf_[size_t(i)] = char(i);
    ptr = checkpointPtr = buf_.data();
    end = buf_.data() + kSize;
  }
  uint64_t pos() override { return base_ + uint64_t(ptr - buf_.data()); }
  bool overrun(int itemSize) override {
    const int keep = int(end - checkpointPtr);
    const int shift = int(checkpointPtr - buf_.data()) / 256 * 256;
    if (shift == 0 || keep + itemSize > kSize) return false;
    base_ += uint64_t(shift);
    ptr -= shift;
    checkpointPtr -= shift;
    end = buf_.data() + kSize;
    return true;
  }

 private:
  static constexpr int kSize = 1 << 20;
  std::vector<char> buf_;
  uint64_t base_ = 0;
};

// More than 4 GiB through one connection: positions, checkpoints, rewind
// and reposition stay exact beyond 32 bits.
TEST(HostedInStream, PositionsBeyondFourGiB) {
  EndlessInStream inner;
  HostedInStream s;
  s.setInner(&inner);
  const int kStep = 256 * 1024;
  const int kSteps = 5 * 4 * 1024;  // 5 GiB
  const uint64_t target = uint64_t(kStep) * kSteps + 1000;
  for (int i = 0; i < kSteps; i++) {
    s.skip(kStep);
    s.setCheckpoint();  // as each step of a reader does
  }
  s.skip(1000);
  ASSERT_EQ(s.pos(), target);
  EXPECT_EQ(s.readU8(), uint8_t(target));
  s.setCheckpoint();
  const uint64_t mark = target + 1;
  EXPECT_EQ(s.checkpointPosition(), mark);
  const std::string three{char(mark), char(mark + 1), char(mark + 2)};
  EXPECT_EQ(take(s, 3), three);
  s.rewind();
  EXPECT_EQ(s.pos(), mark);
  s.reposition(mark + 5);
  EXPECT_EQ(s.pos(), mark + 5);
  EXPECT_EQ(s.readU8(), uint8_t(mark + 5));
  EXPECT_THROW(s.reposition(mark - 1), plat::Exception);

  // Replaced after all that, the count goes on.
  const std::string more = "xyz";
  rdr::MemInStream next(more.data(), int(more.size()));
  const uint64_t before = s.pos();
  s.setInner(&next);
  EXPECT_EQ(take(s, 3), "xyz");
  EXPECT_EQ(s.pos(), before + 3);
}

}  // namespace
}  // namespace hosted
