#include "rdr/WrapperOutStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "rdr/FdOutStream.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/NullOutStream.h"

namespace {

std::string contents(rdr::MemOutStream& out) {
  return std::string(out.data(), out.length());
}

// Before the connection is up, and after it ended, writes go to the null
// stream: discarded without error. In between they reach the connection.
TEST(WrapperOutStream, WritesWithoutConnectionAreDiscarded) {
  rdr::NullOutStream none;
  rdr::WrapperOutStream out(&none);
  out.writeBytes("early", 5);
  out.writeU32(7);
  out.flush();
  rdr::MemOutStream conn;
  out.setTarget(&conn);
  out.writeBytes("hello", 5);
  out.writeU16(0x4142);
  out.flush();
  EXPECT_EQ(contents(conn), "helloAB");
  out.setTarget(&none);
  out.writeBytes("late", 4);
  out.flush();
  EXPECT_EQ(contents(conn), "helloAB");
}

// Typed writes land in the target's window directly; the target learns of
// them with the next call, and the length counts them before that.
TEST(WrapperOutStream, SharesTheTargetsBuffer) {
  rdr::MemOutStream conn;
  rdr::WrapperOutStream out(&conn);
  out.writeU8('x');
  EXPECT_EQ(out.getPtr(), conn.getPtr() + 1);
  EXPECT_EQ(out.length(), 1u);
  EXPECT_EQ(conn.length(), 0u);
  out.writeBytes("yz", 2);
  EXPECT_EQ(conn.length(), 3u);
  EXPECT_EQ(out.getPtr(), conn.getPtr());
  std::string big(100000, 'q');
  out.writeBytes(big.data(), int(big.size()));
  out.writeU64(0x3031323334353637ull);
  out.flush();
  EXPECT_EQ(contents(conn), "xyz" + big + "01234567");
  EXPECT_EQ(out.length(), 3u + big.size() + 8u);
}

// The overrun contract: all items when the target's window holds them, as
// many as fit when it holds at least one, else the target's own answer.
TEST(WrapperOutStream, OverrunFollowsTheTargetsRoom) {
  struct Case {
    const char* what;
    int used;  // of a 16-byte target
    int itemSize;
    int nItems;
    int fit;  // -1: the target's overrun throws
  };
  const Case cases[] = {
      {"all fit", 0, 4, 4, 4},
      {"some fit", 6, 4, 4, 2},
      {"exactly one", 12, 4, 3, 1},
      {"none fit: the target is full", 13, 4, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char buf[16];
    rdr::FixedMemOutStream fixed(buf, sizeof(buf));
    rdr::WrapperOutStream out(&fixed);
    out.skip(c.used);
    if (c.fit < 0) {
      EXPECT_THROW(out.overrun(c.itemSize, c.nItems), rdr::OutStreamFull);
    } else {
      EXPECT_EQ(out.overrun(c.itemSize, c.nItems), c.fit);
    }
    EXPECT_EQ(out.length(), uint64_t(c.used));
    EXPECT_EQ(out.getPtr(), fixed.getPtr());
  }
}

// A socket's stream: what sits in the window counts as unflushed, and the
// bottom of the chain is the socket's stream.
TEST(WrapperOutStream, UnflushedBytesOfARealSocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    rdr::FdOutStream sock(fds[0]);
    rdr::WrapperOutStream out(&sock);
    EXPECT_EQ(out.innermost(), &sock);
    out.writeBytes("abc", 3);
    out.writeU8('d');
    EXPECT_EQ(out.unflushedBytes(), 4);
    out.flush();
    EXPECT_EQ(out.unflushedBytes(), 0);
    char got[4];
    ASSERT_EQ(read(fds[1], got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "abcd");
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
