/*
 * Writes through FdOutStream to peers that read, stall, close or reset, and checks what is sent,
 * what stays pending and what the owner is told. Bytes collect in the stream's buffer until a
 * flush or a lack of room pushes them to the descriptor. In non-blocking mode a full socket leaves
 * them pending up to the limit given at construction, while in blocking mode the stream waits up
 * to its timeout. A Recorder, set as callback, counts the reports.
 */
#include "rdr/FdOutStream.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "FdPair.h"
#include "plat/Exception.h"
#include "plat/Time.h"

namespace {

using rdr_test::FdPair;

// Writing to a closed socket raises SIGPIPE, which by default ends the process; with the signal
// ignored the write fails with an error the stream can report. Being a global, this is in place
// before the tests run.
const rdr_test::IgnoreSigpipe kIgnoreSigpipe;

// Counts the reports by kind. outputBlocked serves two of them: true means the output is stuck,
// false that bytes went out.
struct Recorder : rdr::FdOutStream::Callback {
  int blocked = 0;
  int progressed = 0;
  int closing = 0;
  void outputBlocked(rdr::FdOutStream&, bool b) override { ++(b ? blocked : progressed); }
  void writeSideClosing(rdr::FdOutStream&) override { ++closing; }
};

// The first term repeats every 256 bytes, so the second shifts the values every 4096: byte 0 is 0
// and byte 4096 is 1. A lost or repeated 4096-byte block thus shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; ++i)
    s[i] = char(i * 131 + (i >> 12));
  return s;
}

void writeInChunks(rdr::OutStream& out, const std::string& data, size_t chunk) {
  for (size_t done = 0; done < data.size(); done += chunk)
    out.writeBytes(data.data() + done, int(std::min(chunk, data.size() - done)));
}

TEST(FdOutStream, NonBlockingOutputCollectsWhileSocketIsFull) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::setNonBlockingFd(p.a);
  Recorder rec;
  // The limit of 8 MiB lies well above the 2 MiB written, so the buffer can grow without a write
  // being refused while nobody reads.
  rdr::FdOutStream out(p.a, 8 << 20);
  out.setCallback(&rec);
  out.setNonBlocking(true);
  std::string data = pattern(2 << 20);
  writeInChunks(out, data, 65536);
  EXPECT_GT(rec.blocked, 0);
  EXPECT_GT(rec.progressed, 0);
  EXPECT_GT(out.unflushedBytes(), 0);
  EXPECT_GT(out.getBufSize(), 16384);
  EXPECT_LE(out.getBufSize(), 8 << 20);
  EXPECT_EQ(out.getBufSize() & (out.getBufSize() - 1), 0);  // doubled from 16 KiB
  // Counts pending bytes as well as those already sent.
  EXPECT_EQ(out.length(), int(data.size()));

  std::string received;
  // Must run before the stream turns blocking, because that call waits until the peer has taken
  // the pending bytes.
  std::thread reader([&] { received = rdr_test::readAllFd(p.b); });
  out.setNonBlocking(false);  // blocking again: writes out what it holds
  EXPECT_EQ(out.unflushedBytes(), 0);
  // The reader collects until end of stream, so without this shutdown the join would never return.
  out.closeWrite();
  reader.join();
  EXPECT_TRUE(received == data);
  EXPECT_EQ(rec.closing, 1);
}

TEST(FdOutStream, ItemAboveLimitIsRefused) {
  FdPair p = rdr_test::makeSocketPair();
  rdr::FdOutStream out(p.a, 20000);
  EXPECT_EQ(out.getMaxPending(), 20000);
  try {
    // A single item one byte above the limit can never fit, however much is flushed, so it is
    // refused at once.
    out.overrun(20001, 1);
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "BufferedOutStream overrun: buffer size exceeded");
  }
}

TEST(FdOutStream, CloseWriteShutsDownOnlyWhenNothingPending) {
  struct Case {
    const char* name;
    bool pending;
  };
  const Case cases[] = {{"nothing pending", false}, {"bytes pending", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FdPair p = rdr_test::makeSocketPair();
    // Lets the read below return EAGAIN when nothing was sent, where a blocking descriptor would
    // hang.
    rdr_test::setNonBlockingFd(p.b);
    Recorder rec;
    rdr::FdOutStream out(p.a);
    out.setCallback(&rec);
    if (c.pending) out.writeBytes("held", 4);
    // Succeeds and reports the closing in both cases; only the shutdown itself depends on whether
    // bytes are pending.
    EXPECT_TRUE(out.closeWrite());
    EXPECT_EQ(rec.closing, 1);
    char buf[8];
    ssize_t n = read(p.b, buf, sizeof(buf));
    if (c.pending) {
      EXPECT_EQ(n, -1);  // not shut down: the peer just has nothing yet
      EXPECT_EQ(errno, EAGAIN);
    } else {
      EXPECT_EQ(n, 0);  // end of stream
    }
    // The stream is destroyed after this with "held" possibly still pending; detached, it makes no
    // further calls to the recorder.
    out.setCallback(nullptr);
  }
}

TEST(FdOutStream, ProgressIsReported) {
  FdPair p = rdr_test::makeSocketPair();
  Recorder rec;
  rdr::FdOutStream out(p.a);
  out.setCallback(&rec);
  out.writeBytes("0123456789", 10);
  out.flush();
  EXPECT_EQ(rec.progressed, 1);
  EXPECT_EQ(rec.blocked, 0);
  char buf[10];
  EXPECT_EQ(read(p.b, buf, 10), 10);
}

TEST(FdOutStream, BlockingWriteToStalledPeerTimesOut) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::setNonBlockingFd(p.a);
  rdr::FdOutStream out(p.a);
  out.setTimeout(30);
  std::string data = pattern(4 << 20);
  // Done outside the try, so the stream has to collect all 4 MiB without timing out; the wait
  // belongs to the flush.
  writeInChunks(out, data, 1 << 20);
  int64_t before = plat::monoTime();
  try {
    out.flush();
    FAIL() << "no exception";
  } catch (plat::TimedOut& e) {
    EXPECT_STREQ(e.message(), "Timed out");
  }
  EXPECT_GE(plat::monoTime() - before, 30 * 10000);
}

// A stream that swallows errors must still never stop the process when the
// peer takes nothing and the buffer is at its limit; a non-blocking stream
// raises there at once instead of waiting for the peer.
TEST(FdOutStream, StalledPeerAtLimitRaisesEvenWithoutThrowErrors) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::setNonBlockingFd(p.a);
  Recorder rec;
  rdr::FdOutStream out(p.a, 65536);
  out.setCallback(&rec);
  out.setThrowErrors(false);
  out.setNonBlocking(true);
  out.setTimeout(2000);
  std::string data = pattern(4 << 20);
  int64_t before = plat::monoTime();
  try {
    writeInChunks(out, data, 4096);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "BufferedOutStream overrun: output limit reached");
  }
  // Half of the 2000 ms timeout: finishing sooner shows that the stream raised without waiting for
  // the peer.
  EXPECT_LT(plat::monoTime() - before, 1000 * 10000);
  EXPECT_GT(rec.blocked, 0);
  EXPECT_LE(out.unflushedBytes(), 65536);
}

struct GoneCase {
  const char* name;
  FdPair (*make)();
  bool reset;  // TCP reset instead of an orderly close
  bool throwErrors;
  bool nonBlocking;
};
const GoneCase kGone[] = {
    {"closed, blocking", rdr_test::makeSocketPair, false, true, false},
    {"closed, non-blocking", rdr_test::makeSocketPair, false, true, true},
    {"closed, non-blocking, swallowing", rdr_test::makeSocketPair, false, false, true},
    {"closed, blocking, swallowing", rdr_test::makeSocketPair, false, false, false},
    {"reset, blocking", rdr_test::makeTcpPair, true, true, false},
    {"reset, non-blocking, swallowing", rdr_test::makeTcpPair, true, false, true},
};

TEST(FdOutStream, VanishedPeerIsReportedNotFatal) {
  for (const auto& c : kGone) {
    SCOPED_TRACE(c.name);
    FdPair p = c.make();
    ASSERT_GE(p.b, 0);
    if (c.reset) {
      rdr_test::writeAllFd(p.b, "unread");  // makes the close a reset
      plat::sleepMs(10);
      rdr_test::resetConnection(p.b);
      plat::sleepMs(10);
    } else {
      p.closeB();
    }
    // Set for all cases, so the nonBlocking column selects only the stream's own mode.
    rdr_test::setNonBlockingFd(p.a);
    Recorder rec;
    rdr::FdOutStream out(p.a, 65536);
    out.setCallback(&rec);
    out.setThrowErrors(c.throwErrors);
    out.setNonBlocking(c.nonBlocking);
    out.writeBytes("hello", 5);
    // A blocking stream raises even when told to swallow errors, since its flush cannot leave the
    // bytes pending. Only the two rows that swallow and are non-blocking get past this branch.
    if (c.throwErrors || !c.nonBlocking) {
      try {
        out.flush();
        ADD_FAILURE() << "no exception";
      } catch (plat::SystemException& e) {
        EXPECT_EQ(std::string(e.message()).rfind("write: ", 0), 0u);
      }
      continue;
    }
    // Swallowed while the bytes may stay pending: "would block", no callback.
    out.flush();
    EXPECT_EQ(out.unflushedBytes(), 5);
    // Both counts only ever go up, so a sum of zero means neither report was made.
    EXPECT_EQ(rec.blocked + rec.progressed, 0);
    // Once the buffer is at its limit the write fails: the owner hears of it.
    std::string data = pattern(1 << 20);
    try {
      // The five held bytes and fifteen chunks of 4096 make 61445; a sixteenth would pass the
      // limit of 65536, and nothing can be sent to make room.
      writeInChunks(out, data, 4096);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "BufferedOutStream overrun: output limit reached");
    }
  }
}

TEST(FdOutStream, DestructorSendsAndClosesOwnedDescriptor) {
  FdPair p = rdr_test::makeSocketPair();
  {
    rdr::FdOutStream out(p.a);
    // The destructor must send "bye" before it closes the descriptor, and the close is what gives
    // readAllFd its end of stream.
    out.setCloseFd(true);
    out.writeBytes("bye", 3);
  }
  p.a = -1;  // closed by the stream
  EXPECT_EQ(rdr_test::readAllFd(p.b), "bye");
}

}  // namespace
