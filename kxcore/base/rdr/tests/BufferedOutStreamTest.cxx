#include "rdr/BufferedOutStream.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/Exception.h"

namespace {

// Hands its bytes to a string, taking at most `budget` bytes until the budget
// is raised again: a next layer that stalls.
class ThrottledOutStream : public rdr::BufferedOutStream {
 public:
  ThrottledOutStream(int bufSize, int maxPending) : BufferedOutStream(bufSize, maxPending) {}

  int window() const { return int(getEnd() - getPtr()); }
  // Sent bytes still before the pending ones in the buffer.
  int sentBehind() const { return int(sentPtr - start); }
  uint64_t moved() const { return bytesMoved; }
  void setBlockingForTest(bool b) { blocking = b; }

  long budget = LONG_MAX;
  // Most bytes one writeData takes; below INT_MAX every other call takes
  // none, as a socket that has just filled.
  int perCall = INT_MAX;
  bool full = false;
  std::string written;
  std::vector<bool> waits;
  long fromCaller = 0;  // bytes taken straight from the writer's memory

 protected:
  int writeData(const void* data, int len, bool wait) override {
    waits.push_back(wait);
    if (perCall < INT_MAX) {
      full = !full;
      if (!full) return 0;
    }
    int n = int(std::min<long>(std::min(len, perCall), budget));
    budget -= n;
    written.append(static_cast<const char*>(data), n);
    const char* p = static_cast<const char*>(data);
    if (p < start || p >= start + bufSize) fromCaller += n;
    return n;
  }
};

std::string pattern(int n) {
  std::string s(n, 0);
  for (int i = 0; i < n; ++i)
    s[i] = char('a' + i % 26);
  return s;
}

TEST(BufferedOutStream, WindowIsAtMost16KiB) {
  ThrottledOutStream s(65536, 65536);
  EXPECT_EQ(s.window(), 16384);
  std::string data = pattern(16385);
  s.writeBytes(data.data(), 16384);
  EXPECT_TRUE(s.waits.empty());  // the window held it all
  s.writeBytes(data.data() + 16384, 1);
  ASSERT_EQ(s.waits.size(), 1u);  // crossing the window tried to send first
  EXPECT_FALSE(s.waits[0]);
  EXPECT_EQ(s.written, data.substr(0, 16384));
  EXPECT_EQ(s.length(), 16385);
}

// Emptied by a flush, the buffer starts again at its front with the window
// of 16 KiB, so what is written next is tried at the same pace.
TEST(BufferedOutStream, WindowIs16KiBAgainAfterAFlush) {
  struct Case {
    const char* name;
    int backlog;  // written while the next layer takes nothing
  };
  const Case cases[] = {{"after a backlog that grew the buffer", 100000},
                        {"after writes the window held", 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrottledOutStream s(16384, 1 << 20);
    s.budget = 0;
    std::string data = pattern(c.backlog + 16385);
    s.writeBytes(data.data(), c.backlog);
    s.budget = LONG_MAX;
    s.flush();
    EXPECT_EQ(s.unflushedBytes(), 0);
    EXPECT_EQ(s.window(), 16384);
    s.waits.clear();
    s.writeBytes(data.data() + c.backlog, 16385);
    EXPECT_EQ(s.waits.size(), 1u);  // crossing the window tried to send
    EXPECT_TRUE(s.written == data.substr(0, c.backlog + 16384)) << s.written.size() << " bytes sent";
  }
}

TEST(BufferedOutStream, GrowsByDoublingWhileNextLayerStalls) {
  ThrottledOutStream s(16384, 65536);
  s.budget = 0;
  std::string data = pattern(40000);
  s.writeBytes(data.data(), int(data.size()));
  EXPECT_EQ(s.getBufSize(), 65536);
  EXPECT_EQ(s.length(), 40000);
  EXPECT_EQ(s.unflushedBytes(), 40000);
  EXPECT_EQ(s.spaceAvailable(), 65536 - 40000);
  s.budget = LONG_MAX;
  s.flush();
  EXPECT_EQ(s.written, data);
  EXPECT_EQ(s.unflushedBytes(), 0);
  EXPECT_EQ(s.length(), 40000);
}

TEST(BufferedOutStream, CompactsBehindSentBytes) {
  ThrottledOutStream s(16384, 16384);
  s.budget = 10000;
  std::string data = pattern(20000);
  s.writeBytes(data.data(), int(data.size()));
  EXPECT_EQ(s.getBufSize(), 16384);  // room came from the sent bytes, not growth
  EXPECT_EQ(s.length(), 20000);
  EXPECT_EQ(s.unflushedBytes(), 10000);
  s.budget = LONG_MAX;
  EXPECT_TRUE(s.flushBuffer(false));
  EXPECT_EQ(s.written, data);
}

// A next layer that takes part of each write leaves a backlog; it moves to
// the buffer's front only when the room behind it runs short, and every
// byte still goes out once, in order.
TEST(BufferedOutStream, BacklogMovesOnlyWhenTheRoomBehindRunsShort) {
  struct Case {
    const char* name;
    int bufSize;
    int maxPending;
    bool movedAtTheEnd;  // the backlog sits at the front after the writes
  };
  const Case cases[] = {
      {"ample room", 1 << 20, 1 << 20, false},
      {"room runs short in a buffer at its limit", 32768, 32768, true},
  };
  const std::string data = pattern(300000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrottledOutStream s(c.bufSize, c.maxPending);
    s.perCall = 9000;
    for (size_t i = 0; i < data.size(); i += 1000)
      s.writeBytes(data.data() + i, 1000);
    EXPECT_EQ(s.length(), int(data.size()));
    EXPECT_EQ(s.sentBehind() == 0, c.movedAtTheEnd) << s.sentBehind();
    s.perCall = INT_MAX;
    s.flush();
    EXPECT_EQ(s.written, data);
  }
}

// A non-blocking stream whose next layer takes less than is written keeps
// the backlog: moving it to the front costs no more than the room that
// frees, so the bytes moved stay within the bytes written however large
// the backlog grows.
TEST(BufferedOutStream, ASlowPeersBacklogIsNotCopiedOverAndOver) {
  const std::string data = pattern(1 << 20);
  ThrottledOutStream s(16384, 64 << 20);
  s.setBlockingForTest(false);
  s.perCall = 300;
  for (size_t i = 0; i < data.size(); i += 1000)
    s.writeBytes(data.data() + i, int(std::min<size_t>(1000, data.size() - i)));
  EXPECT_LE(s.moved(), data.size()) << s.getBufSize() << "-byte buffer";
  s.perCall = INT_MAX;
  s.flush();
  EXPECT_EQ(s.written, data);
}

// A large block goes to the next layer from the writer's own memory once
// nothing is pending before it; what the next layer does not take is
// buffered, and every byte still goes once, in order.
TEST(BufferedOutStream, LargeBlocksGoStraightToTheNextLayer) {
  struct Case {
    const char* name;
    int before;    // bytes written first
    long budget;   // what the next layer takes while the block is written
    int block;
    long direct;   // the block's bytes taken from the writer's memory
    size_t most;   // writeData calls while the block is written, at most
  };
  const int big = rdr::BufferedOutStream::kDirectWriteMin;
  const Case cases[] = {
      {"nothing pending", 0, LONG_MAX, 3 * big, 3 * big, 1},
      {"pending bytes that go first", 100, LONG_MAX, 3 * big, 3 * big, 2},
      // The rest is buffered at once, not offered every 16 KiB.
      {"the next layer takes part", 0, big + 5, 3 * big, big + 5, 3},
      {"the next layer takes nothing", 0, 0, 3 * big, 0, 2},
      {"pending bytes that cannot go keep it behind them", 100, 50, 3 * big, 0, 3},
      {"a block below the limit", 0, LONG_MAX, big - 1, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThrottledOutStream s(16384, 1 << 20);
    s.setBlockingForTest(false);
    s.budget = 0;
    const std::string data = pattern(c.before + c.block);
    s.writeBytes(data.data(), c.before);
    s.budget = c.budget;
    s.waits.clear();
    s.writeBytes(data.data() + c.before, c.block);
    EXPECT_EQ(s.fromCaller, c.direct);
    EXPECT_LE(s.waits.size(), c.most);
    EXPECT_EQ(s.length(), uint64_t(data.size()));
    EXPECT_TRUE(s.written == data.substr(0, s.written.size()));
    s.budget = LONG_MAX;
    s.flush();
    EXPECT_TRUE(s.written == data) << s.written.size() << " bytes sent";
    EXPECT_EQ(s.length(), uint64_t(data.size()));
  }
}

// Rows apart in the writer's memory arrive in order; 64 KiB of them or more
// are offered to the next layer together, not every 16 KiB.
TEST(BufferedOutStream, RowsTogetherAreOfferedOnce) {
  struct Case {
    const char* name;
    int rowBytes, rows;
    long budget;  // what the next layer takes
    size_t most;  // writeData calls, at most
  };
  const Case cases[] = {
      {"rows of 64 KiB and more", 1000, 100, LONG_MAX, 1},
      {"rows the next layer takes only part of", 1000, 100, 30000, 2},
      {"fewer rows", 1000, 20, LONG_MAX, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int stride = c.rowBytes + 500;
    const std::string source = pattern(stride * c.rows);
    std::string rows;
    for (int i = 0; i < c.rows; i++)
      rows += source.substr(size_t(i * stride), size_t(c.rowBytes));
    ThrottledOutStream s(16384, 1 << 20);
    s.setBlockingForTest(false);
    s.budget = c.budget;
    s.writeRows(source.data(), c.rowBytes, stride, c.rows);
    EXPECT_LE(s.waits.size(), c.most);
    EXPECT_EQ(s.length(), uint64_t(rows.size()));
    s.budget = LONG_MAX;
    s.flush();
    EXPECT_TRUE(s.written == rows);
  }
}

TEST(BufferedOutStream, OverrunFailures) {
  struct Case {
    const char* name;
    int bufSize;
    int maxPending;
    int itemSize;
    long budget;
    const char* message;
  };
  const Case cases[] = {
      {"no buffer", 0, 0, 1, LONG_MAX, "OutStream full"},
      {"item above the limit", 16384, 20000, 20001, LONG_MAX,
       "BufferedOutStream overrun: buffer size exceeded"},
      {"full and stalled", 16384, 0, 4, 0, "BufferedOutStream overrun: unable to write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThrottledOutStream s(c.bufSize, c.maxPending);
    s.budget = c.budget;
    std::string fill = pattern(s.window());
    if (!fill.empty()) s.writeBytes(fill.data(), int(fill.size()));
    try {
      s.overrun(c.itemSize, 1);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

TEST(BufferedOutStream, OverrunCountsWholeItems) {
  ThrottledOutStream s(16384, 16384);
  s.budget = 0;
  std::string fill = pattern(16384 - 10);
  s.writeBytes(fill.data(), int(fill.size()));
  EXPECT_EQ(s.overrun(4, 100), 2);  // 10 bytes of room hold two items
  EXPECT_EQ(s.overrun(4, 1), 1);
}

TEST(BufferedOutStream, LargeItemGetsItsRoom) {
  ThrottledOutStream s(-1, 1 << 20);
  s.budget = 0;
  EXPECT_EQ(s.overrun(40000, 1), 1);
  EXPECT_GE(s.window(), 40000);
}

TEST(BufferedOutStream, PendingWritesStopAtStall) {
  ThrottledOutStream s(-1, -1);
  EXPECT_EQ(s.getMaxPending(), rdr::BufferedOutStream::kDefaultMaxOutBufferSize);
  std::string data = pattern(100);
  s.writeBytes(data.data(), 100);
  s.budget = 30;
  EXPECT_TRUE(s.writeSome(true));
  EXPECT_TRUE(s.waits.back());
  EXPECT_EQ(s.unflushedBytes(), 70);
  EXPECT_FALSE(s.writePending(false));
  EXPECT_FALSE(s.writeSome(false));
  s.budget = 50;
  EXPECT_FALSE(s.flushBuffer(false));  // partial: what went stays counted
  EXPECT_EQ(s.unflushedBytes(), 20);
  s.budget = LONG_MAX;
  EXPECT_TRUE(s.writePending(false));
  EXPECT_EQ(s.unflushedBytes(), 0);
  EXPECT_EQ(s.written, data);
}

int limitFromSetting() {
  return 50000;
}

TEST(BufferedOutStream, NegativeLimitReadsSetting) {
  rdr::BufferedOutStream::setMaxOutBufferSizeGetter(limitFromSetting);
  ThrottledOutStream fromSetting(-1, -1);
  ThrottledOutStream explicitLimit(-1, 1000);  // never below the buffer
  rdr::BufferedOutStream::setMaxOutBufferSizeGetter(nullptr);
  EXPECT_EQ(fromSetting.getMaxPending(), 50000);
  EXPECT_EQ(explicitLimit.getMaxPending(), 16384);
}

}  // namespace
