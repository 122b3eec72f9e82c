/*
 * Reads through FdInStream from real pipes, socket pairs and TCP connections, with the test
 * playing the peer on the other descriptor. The cases cover how a read ends (data, end of stream,
 * timeout, reset, would block), who owns the descriptor, and how the buffer behind the stream
 * moves its bytes. Blocking tests feed the peer from a thread, or queue the data before reading;
 * non-blocking ones rely on the stream rewinding to its checkpoint, so that an item can be read
 * again once it is complete.
 */
#include "rdr/FdInStream.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <thread>

#include "FdPair.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// readBytes hands out a pointer into the buffer when it can; copy from it.
inline void readInto(rdr::InStream& in, void* dst, int len) {
  const void* p = in.readBytes(dst, len);
  // When the bytes already landed in dst there is nothing to move, and memcpy must not be given
  // overlapping ranges.
  if (p != dst) memcpy(dst, p, len);
}

using rdr_test::FdPair;

TEST(FdInStream, PeerCloseEndsAfterBufferedData) {
  struct Case {
    const char* name;
    FdPair (*make)();
  };
  const Case cases[] = {{"pipe", rdr_test::makePipe}, {"socketpair", rdr_test::makeSocketPair}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FdPair p = c.make();
    // Data and close are both queued before the stream exists, so the end must not be reported
    // until the three bytes have been read.
    rdr_test::writeAllFd(p.b, "abc");
    p.closeB();
    rdr::FdInStream in(p.a);
    EXPECT_EQ(in.readU8(), 'a');
    EXPECT_EQ(in.readU16(), ('b' << 8) | 'c');
    try {
      in.readU8();
      ADD_FAILURE() << "no exception";
    } catch (rdr::EndOfStream& e) {
      EXPECT_STREQ(e.message(), "End of IO stream");
    }
  }
}

TEST(FdInStream, BlockingReadTimesOut) {
  const int limits[] = {0, 30};
  for (int limit : limits) {
    SCOPED_TRACE(limit);
    FdPair p = rdr_test::makeSocketPair();
    // Only the descriptor is non-blocking; the stream stays in blocking mode, so a read that finds
    // nothing goes into the stream's own timed wait.
    rdr_test::setNonBlockingFd(p.a);
    rdr::FdInStream in(p.a);
    in.setTimeout(limit);
    int64_t before = plat::monoTime();
    try {
      in.readU8();
      ADD_FAILURE() << "no exception";
    } catch (plat::TimedOut& e) {
      EXPECT_STREQ(e.message(), "Timed out");
    }
    // monoTime counts 10000 units per millisecond, so a limit of 30 means at least 300000 units; a
    // limit of 0 may fail at once.
    EXPECT_GE(plat::monoTime() - before, int64_t(limit) * 10000);
  }
}

TEST(FdInStream, BlockingReadWithoutLimitWaitsForData) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::setNonBlockingFd(p.a);
  rdr::FdInStream in(p.a);
  in.setTimeout(-1);
  std::thread writer([&] {
    plat::sleepMs(30);
    rdr_test::writeAllFd(p.b, "late");
  });
  EXPECT_EQ(in.readU32(), 0x6c617465u);  // "late"
  writer.join();
}

// The waits poll: a descriptor above select()'s 1023 is read as any other.
TEST(FdInStream, DescriptorAboveSelectsLimitIsRead) {
  struct rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // Descriptor numbers must lie below the soft limit, so 1024 needs a limit of at least 1025. The
  // raise stops at the hard limit; if that is too low, dup2 fails and the test is skipped.
  if (rl.rlim_cur <= 1024) {
    rl.rlim_cur = std::min<rlim_t>(1100, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  FdPair p = rdr_test::makeSocketPair();
  if (dup2(p.a, 1024) != 1024) GTEST_SKIP() << "descriptor 1024 cannot be opened here";
  // Duplicated descriptors share their status flags, so this makes p.a non-blocking too.
  rdr_test::setNonBlockingFd(1024);
  {
    // The inner scope ends the stream's life before the check that descriptor 1024 is closed; p.a
    // is a separate descriptor and stays open.
    rdr::FdInStreamOwn in(1024);
    std::thread writer([&] {
      plat::sleepMs(30);
      rdr_test::writeAllFd(p.b, "late");
    });
    EXPECT_EQ(in.readU32(), 0x6c617465u);  // "late", after a wait
    writer.join();
  }
  EXPECT_EQ(fcntl(1024, F_GETFD), -1);  // the owning stream closed it
}

TEST(FdInStream, NonBlockingReadRewindsToCheckpoint) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::setNonBlockingFd(p.a);
  rdr::FdInStream in(p.a);
  in.setNonBlocking(true);
  rdr_test::writeAllFd(p.b, "\x01\x02");
  in.setCheckpoint();
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 0);
  rdr_test::writeAllFd(p.b, "\x03\x04");
  EXPECT_EQ(in.readU32(), 0x01020304u);  // all four bytes read again from the start
}

TEST(FdInStream, TimedOutMarkFailsAtOnce) {
  FdPair p = rdr_test::makeSocketPair();
  rdr::FdInStream in(p.a);
  in.setTimedOut();
  rdr_test::writeAllFd(p.b, "x");  // data is there, but the connection has given up
  EXPECT_THROW(in.readU8(), plat::TimedOut);
}

TEST(FdInStream, PeerResetRaisesReadError) {
  FdPair p = rdr_test::makeTcpPair();
  ASSERT_GE(p.b, 0);
  rdr_test::writeAllFd(p.a, "unread by the peer");  // makes the close a reset
  // Gives the bytes time to reach the peer's receive queue, since unread data there is what turns
  // its close into a reset.
  plat::sleepMs(10);
  rdr_test::resetConnection(p.b);
  rdr::FdInStream in(p.a);
  in.setTimeout(5000);
  try {
    in.readU8();
    ADD_FAILURE() << "no exception";
  } catch (plat::SystemException& e) {
    EXPECT_EQ(e.errorNumber(), ECONNRESET);
    // rfind with position 0 can match only at the start, so this tests for the prefix and leaves
    // the system's error text open.
    EXPECT_EQ(std::string(e.message()).rfind("read: ", 0), 0u);
  } catch (rdr::EndOfStream&) {
    ADD_FAILURE() << "reset reported as an orderly close";
  }
}

TEST(FdInStream, BlockingReaderReadsFarMoreThanItsBuffer) {
  FdPair p = rdr_test::makeSocketPair();
  std::string data(200000, 0);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = char(i * 7);
  // The writer needs its own thread: 200000 bytes may exceed what the socket holds, and writing
  // would then wait for a reader that has not started.
  std::thread writer([&] {
    rdr_test::writeAllFd(p.b, data);
    p.closeB();
  });
  rdr::FdInStream in(p.a, 1000);
  std::string got(data.size(), 0);
  // 285 reads of 700 bytes leave a last one of 500. As 700 does not divide the 1000-byte buffer,
  // items keep falling across its end and force refills.
  for (size_t done = 0; done < data.size(); done += 700)
    readInto(in, &got[done], int(std::min<size_t>(700, data.size() - done)));
  writer.join();
  EXPECT_TRUE(got == data);
  EXPECT_EQ(in.pos(), int(data.size()));
  EXPECT_THROW(in.readU8(), rdr::EndOfStream);
}

TEST(FdInStream, MoveTakesDescriptor) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::writeAllFd(p.b, "ab");
  rdr::FdInStreamOwn first(p.a);
  EXPECT_EQ(first.readU8(), 'a');
  rdr::FdInStream second(std::move(first));
  EXPECT_EQ(first.getFd(), -1);
  EXPECT_EQ(second.getFd(), p.a);
  // Must arrive whether "b" was still in the socket or had already been taken into the first
  // stream's buffer.
  EXPECT_EQ(second.readU8(), 'b');
  p.a = -1;  // second owns it now
}

TEST(BufferedInStream, UnreadBytesTravelToAnotherStream) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::writeAllFd(p.b, "hello world");
  rdr::FdInStream in(p.a);
  char buf[5];
  in.readBytes(buf, 5);
  // Pulls the six remaining bytes into the window without consuming them, because writeUnread
  // passes on only what is buffered.
  in.check(true, 6);
  rdr::MemOutStream out;
  in.writeUnread(out);
  ASSERT_EQ(out.length(), 4 + 6);
  // Four length bytes, highest first, then the data. The explicit length of 10 is needed because
  // the text starts with zero bytes.
  EXPECT_EQ(std::string(out.data(), 10), std::string("\0\0\0\x06 world", 10));

  FdPair q = rdr_test::makeSocketPair();
  // Nothing is written to this second pair, so the bytes read below can only have come from the
  // saved state.
  rdr::FdInStream other(q.a);
  rdr::MemInStream state(out.data(), out.length());
  other.readUnread(state);
  char rest[6];
  EXPECT_EQ(std::string((const char*)other.readBytes(rest, 6), 6), " world");
}

TEST(BufferedInStream, ReadUnreadIgnoresEmptyAndRefusesTooMuch) {
  FdPair p = rdr_test::makeSocketPair();
  rdr::FdInStream in(p.a, 8);
  struct Case {
    std::string state;
    bool fits;
  };
  // The buffer takes 8 bytes, so a length of 9 is refused. The literals are split after the hex
  // escape because a following digit would be read as part of it, and they carry explicit lengths
  // because of the zero bytes.
  const Case cases[] = {
      {std::string("\0\0\0\0", 4), true},
      {std::string("\x80\0\0\x01"
                   "x",
                   5),
       true},  // top bit set: nothing
      {std::string("\0\0\0\x09"
                   "123456789",
                   13),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.size());
    rdr::MemInStream state(c.state.data(), int(c.state.size()));
    if (c.fits) {
      in.readUnread(state);
      EXPECT_EQ(in.nUnread(), 0);
    } else {
      try {
        in.readUnread(state);
        ADD_FAILURE() << "accepted";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), "Too much data for InStream buffer");
      }
    }
  }
}

TEST(BufferedInStream, DiscardEmptiesWindow) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::writeAllFd(p.b, "abcdef");
  rdr::FdInStream in(p.a);
  EXPECT_EQ(in.readU8(), 'a');
  in.check(true, 5);
  in.discard();
  EXPECT_EQ(in.nUnread(), 0);
  // The five discarded bytes do not count as read: the position stays just after "a".
  EXPECT_EQ(in.pos(), 1);
  rdr_test::writeAllFd(p.b, "g");
  EXPECT_EQ(in.readU8(), 'g');
}

TEST(BufferedInStream, RefillKeepsBytesFromCheckpoint) {
  FdPair p = rdr_test::makeSocketPair();
  rdr_test::setNonBlockingFd(p.a);
  // The 16-byte buffer is filled completely by the first write, so reading on is possible only if
  // the ten bytes before the checkpoint give up their room.
  rdr::FdInStream in(p.a, 16);
  in.setNonBlocking(true);
  rdr_test::writeAllFd(p.b, "0123456789abcdef");
  char buf[16];
  in.readBytes(buf, 10);
  in.setCheckpoint();  // at "ab"
  in.readBytes(buf, 6);
  // A further item needs a refill: the buffer compacts back to the checkpoint,
  // and the item is not there yet, so the stream rewinds.
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 10);
  rdr_test::writeAllFd(p.b, "ghij");
  char again[10];
  // Six bytes kept from the checkpoint plus four new ones; losing the kept part in the refill
  // would make this start later than "a".
  EXPECT_EQ(std::string((const char*)in.readBytes(again, 10), 10), "abcdefghij");
}

}  // namespace
