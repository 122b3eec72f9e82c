// Connections over socket pairs driven by a real select loop.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "FakeClock.h"
#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/FdListener.h"
#include "io/FdSelectManager.h"
#include "io/IoAcceptor.h"
#include "io/IoConnected.h"
#include "io/IoConnectorBase.h"
#include "io/IoHandler.h"
#include "plat/Exception.h"
#include "plat/Time.h"
#include "rdr/FdInStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using io_test::LogCapture;
using io_test::runPasses;
using io_test::runUntil;
using io_test::ScopedParam;
using io_test::SocketPair;

namespace {

// Byte i is i * 13 + i / 509, cut to eight bits. The first term alone repeats every 256 bytes; the
// second breaks that up, so byte 0 is 0 but byte 512 is 1. Lost or swapped pieces of a long
// transfer then show up as a mismatch.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = char(i * 13 + i / 509);
  return s;
}

// Reads whatever arrives, optionally echoing it back, and records the calls.
class Recorder : public io::IoHandler {
 public:
  explicit Recorder(bool echo = false) : echo(echo) {}
  // The loop has no exit of its own: check throws once the buffer and the socket are drained, or
  // at the end of the stream, and the connection that called handles the exception. One call
  // therefore takes everything that has arrived.
  void readable(io::Io* io) override {
    reads++;
    rdr::InStream& in = io->getInStream();
    for (;;) {
      if (in.nUnread() == 0) in.check(true, 1);  // BlockException when drained
      int n = in.nUnread();
      received.append(in.getPtr(), n);
      // The echo reads straight from the input buffer, so it has to come before skip moves getPtr
      // past these bytes.
      if (echo) io->getOutStream().writeBytes(in.getPtr(), n);
      in.skip(n);
      // Set after skip, the checkpoint lies behind bytes already recorded when the next check
      // throws.
      in.setCheckpoint();
      if (echo) io->getOutStream().flush();
    }
  }
  void writable(io::Io*) override { writes++; }
  void shutdownComplete(io::Io*) override { completes++; }

  bool echo;
  int reads = 0;
  int writes = 0;
  int completes = 0;
  std::string received;
};

class FdIoTest : public ::testing::Test {
 protected:
  io::FdSelectManager mgr{true};
  SocketPair sp;
};

// The writable call is due once for a new handler, whether or not input is waiting. The readable
// call needs both buffered bytes and wantRead.
TEST_F(FdIoTest, NewHandlerHearsWritableOnceAndReadableOnlyWithBufferedInput) {
  struct Case {
    const char* name;
    bool buffered;
    bool wantRead;
    int reads;
  };
  const Case cases[] = {
      {"nothing to read", false, true, 0},
      {"bytes already buffered", true, true, 1},
      {"buffered but no read wanted", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    auto* io = new io::FdIo(pair.release(0));
    if (c.buffered) {
      ASSERT_EQ(write(pair.fds[1], "abc", 3), 3);
      // The read pulls all of "abc" out of the socket, so select has nothing more to report. A
      // readable call in this case can come only from the check for buffered bytes.
      io->getInStream().readU8();  // blocking: the other two stay buffered
    }
    Recorder h;
    io->setHandler(&h, c.wantRead);
    mgr.processEvents(0);
    EXPECT_EQ(h.writes, 1);
    EXPECT_EQ(h.reads, c.reads);
    // Further passes show that the first writable call is not repeated while nothing is being
    // written.
    runPasses(mgr);
    EXPECT_EQ(h.writes, 1);
    // The passes after the shutdown let the loop finish with the connection while h, local to this
    // iteration, still exists.
    io->shutdown(false, false);
    runPasses(mgr);
  }
}

// The data goes from a to b and back through b's echo, with both ends on one loop in one thread.
// This works only because neither writer blocks: what the socket refuses stays buffered until a
// later pass.
TEST_F(FdIoTest, TwoConnectionsMoveDataBothWaysAndFlushLazily) {
  auto* a = new io::FdIo(sp.release(0));
  auto* b = new io::FdIo(sp.release(1));
  Recorder ha, hb(true);  // b echoes
  a->setHandler(&ha);
  b->setHandler(&hb);
  const std::string data = pattern(4 << 20);
  a->getOutStream().writeBytes(data.data(), int(data.size()));
  a->getOutStream().flush();
  // The socket cannot take 4 MiB at once: flush returned with bytes pending.
  EXPECT_GT(a->getOutStream().unflushedBytes(), 0);
  // Waiting for the echo is enough for both directions, since a can't have received a byte that b
  // had not received first.
  ASSERT_TRUE(runUntil(mgr, [&] { return ha.received.size() >= data.size(); }));
  EXPECT_EQ(hb.received, data);
  EXPECT_EQ(ha.received, data);
  EXPECT_EQ(a->getOutStream().unflushedBytes(), 0);
  a->shutdown(true, true);
  ASSERT_TRUE(runUntil(mgr, [&] { return ha.completes == 1 && hb.completes == 1; }));
  runPasses(mgr);
  EXPECT_EQ(ha.completes, 1);
  EXPECT_EQ(hb.completes, 1);  // b saw the end of the stream and shut down
}

TEST_F(FdIoTest, BlockKeepsTheConnectionEndOfStreamShutsItDown) {
  LogCapture log("FdIo");
  int peer = sp.fds[1];
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  ASSERT_EQ(write(peer, "hello", 5), 5);
  ASSERT_TRUE(runUntil(mgr, [&] { return h.received == "hello"; }));
  runPasses(mgr);
  EXPECT_EQ(h.completes, 0);  // BlockException is not a failure
  // The descriptor is taken out of the pair before it is closed by hand, so that the pair no
  // longer holds a number that is closed here.
  sp.release(1);
  close(peer);
  ASSERT_TRUE(runUntil(mgr, [&] { return h.completes > 0; }));
  runPasses(mgr);
  EXPECT_EQ(h.completes, 1);
  // The peer's orderly close reaches the connection as an exception from the read, hence its
  // report as a read error.
  EXPECT_TRUE(log.has("Read error: End of IO stream"));
}

TEST_F(FdIoTest, ShutdownWithFlushDeliversEverythingBeforeShutdownComplete) {
  int peer = sp.fds[1];
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  const std::string data = pattern(1 << 20);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->shutdown(true, true);
  // The peer reads slowly, in small pieces between passes of the loop.
  std::string got;
  // The same thread runs the loop and plays the peer. A blocking read on an empty socket would
  // stop the loop that has to supply the next bytes.
  io_test::setNonBlocking(peer);
  while (h.completes == 0) {
    mgr.processEvents(1);
    char buf[4096];
    // At most 4096 bytes leave per pass, so 1 MiB takes at least 256 reads and the connection has
    // to resume its flush many times.
    ssize_t n = read(peer, buf, sizeof(buf));
    if (n > 0) got.append(buf, n);
  }
  EXPECT_EQ(h.completes, 1);
  char buf[65536];
  ssize_t n;
  // Completion means the last bytes were handed to the socket, not that the peer has read them, so
  // the rest is drained here. The loop ends with 0 at the end of the stream; -1 would mean that
  // the descriptor was still open.
  while ((n = read(peer, buf, sizeof(buf))) > 0)
    got.append(buf, n);
  EXPECT_EQ(n, 0);  // closed after the last byte
  EXPECT_EQ(got, data);
}

// Runs on a clock the test moves itself, so time-outs can be checked to the millisecond without
// sleeping.
class FdIoTimersTest : public zeltest::FakeClock {
 protected:
  io::FdSelectManager mgr{true};
  SocketPair sp;
};

// The lazy flush time-out counts from the last attempt that wrote nothing.
TEST_F(FdIoTimersTest, PeerThatTakesNothingEndsAShutdownAfterLazyFlushTimeout) {
  ScopedParam timeout("LazyFlushTimeout", "1");
  ASSERT_TRUE(timeout.ok());
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  const std::string data = pattern(4 << 20);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->getOutStream().flush();
  io->shutdown(true, true);
  // These passes let the flush fill the socket and then find it full before the clock moves.
  runPasses(mgr);
  // The setting is in seconds: with "1", 999 ms must leave the connection alone and one more
  // millisecond must end it.
  advanceMs(999);
  runPasses(mgr);
  EXPECT_EQ(h.completes, 0);
  advanceMs(1);
  ASSERT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
}

// Nobody asks for a shutdown here. With a time-out of 0 the connection ends itself once the socket
// takes no more, and the time-out is reported along the same path as a failed read.
TEST_F(FdIoTest, OpenConnectionWhosePeerTakesNothingTimesOut) {
  ScopedParam timeout("LazyFlushTimeout", "0");
  LogCapture log("FdIo");
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  const std::string data = pattern(4 << 20);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->getOutStream().flush();
  ASSERT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
  EXPECT_TRUE(log.has("flush timer"));
  EXPECT_TRUE(log.has("Read error: Timed out"));
}

// One setting of MaxOutBufferSize, whether the parameter accepts it, and the limit in bytes that a
// new connection then has.
struct OutLimitCase {
  const char* setting;  // null: the default
  bool accepted;
  int maxPending;
};
const OutLimitCase kOutLimits[] = {
    {nullptr, true, 134217728},
    {"65536", true, 65536},
    {"16384", true, 16384},
    {"1000", false, 134217728},  // below the range: refused
};

TEST_F(FdIoTest, OutputBufferIsBoundedByMaxOutBufferSize) {
  for (const auto& c : kOutLimits) {
    SCOPED_TRACE(c.setting ? c.setting : "default");
    // Held by pointer because the default case must not touch the parameter. It is set before the
    // connection is made and ends with the iteration, so one case's setting does not reach the
    // next.
    std::unique_ptr<ScopedParam> param;
    if (c.setting) {
      param = std::make_unique<ScopedParam>("MaxOutBufferSize", c.setting);
      // A refused value leaves the earlier limit in force: "1000" still gives 134217728 bytes,
      // which is 128 MiB.
      EXPECT_EQ(param->ok(), c.accepted);
    }
    SocketPair pair;
    auto* io = new io::FdIo(pair.release(0));
    EXPECT_EQ(io->fdOutStream().getMaxPending(), c.maxPending);
    io->shutdown(false, false);
  }
}

// The loop's writer never waits for a peer: at the output limit the write
// raises at once, whatever the blocking time-out.
TEST_F(FdIoTest, WriterToAStalledPeerRaisesAtTheLimitWithoutWaiting) {
  ScopedParam limit("MaxOutBufferSize", "65536");
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  // A long blocking time-out makes a mistaken wait visible in the elapsed time checked below.
  io->setTimeout(5000);
  rdr::OutStream& out = io->getOutStream();
  const std::string chunk = pattern(4096);
  int maxPending = 0;
  bool full = false;
  int64_t before = plat::monoTime();
  try {
    // Up to 4096 chunks of 4096 bytes, 16 MiB in all, are meant to exceed the socket's capacity
    // plus the 64 KiB limit. The exception is what normally ends the loop.
    for (int i = 0; i < 4096; i++) {
      out.writeBytes(chunk.data(), int(chunk.size()));
      maxPending = std::max(maxPending, out.unflushedBytes());
    }
  } catch (plat::Exception& e) {
    full = true;
    EXPECT_STREQ(e.message(), "BufferedOutStream overrun: output limit reached");
  }
  EXPECT_TRUE(full);
  EXPECT_LT(plat::monoTime() - before, 1000 * 10000);
  EXPECT_LE(maxPending, 65536);
  // The lower bound shows that the buffer really filled up to near its limit, rather than the
  // write failing early.
  EXPECT_GT(maxPending, 32768);
  // Shut down without a flush, since the peer never reads and the pending bytes could not be
  // delivered.
  io->shutdown(false, true);
  ASSERT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
}

TEST_F(FdIoTest, ShutdownWithoutManagerOrHandlerDeletesAtOnce) {
  LogCapture log("FdIo");
  int fd = sp.release(0);
  auto* io = new io::FdIo(fd);
  io->shutdown(false, false);
  // Checked without running a pass: the descriptor must be closed by the time shutdown returns.
  EXPECT_FALSE(io_test::fdIsOpen(fd));
  char expected[64];
  // The connection is gone by now; its address is formatted as a number and not followed.
  snprintf(expected, sizeof(expected), "immediate shutdown %p (fd=%d)", static_cast<void*>(io), fd);
  EXPECT_TRUE(log.has(expected));
}

// A handler that detaches and lets the connection go inside its call (a
// shutdown without a loop deletes at once), then fails: the failure is
// logged, and nothing of the freed connection is touched (ASan sees it).
TEST_F(FdIoTest, HandlerThatLetsTheConnectionGoAndThenFailsLeavesNothingBehind) {
  struct Leaver : io::IoHandler {
    bool inReadable = true;
    int left = 0;
    void readable(io::Io* io) override {
      if (inReadable) leave(io);
    }
    void writable(io::Io* io) override {
      if (!inReadable) leave(io);
    }
    // The handler is detached first, so that dropping the IoPtr deletes the connection on the spot
    // rather than through the loop. The throw then unwinds into the connection's own dispatch
    // code, which has to log the failure without using its members.
    void leave(io::Io* io) {
      left++;
      io->setHandler(nullptr);
      io::IoPtr(io).reset();
      throw plat::Exception("handler failed");
    }
  };
  struct Case {
    const char* name;
    bool inReadable;
    const char* logged;
  };
  const Case cases[] = {
      {"when readable", true, "Read error: handler failed"},
      {"when writable", false, "Write error: handler failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log("FdIo");
    SocketPair pair;
    const int fd = pair.release(0);
    auto* io = new io::FdIo(fd);
    Leaver h;
    h.inReadable = c.inReadable;
    io->setHandler(&h);
    // Only the readable case needs input; the writable case is set off by the call every new
    // handler gets.
    if (c.inReadable) {
      ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
    }
    ASSERT_TRUE(runUntil(mgr, [&] { return h.left == 1; }));
    runPasses(mgr);
    EXPECT_EQ(h.left, 1);
    EXPECT_FALSE(io_test::fdIsOpen(fd));
    EXPECT_TRUE(log.has(c.logged));
  }
}

TEST_F(FdIoTest, MarkReadableQueuesOnlyWhileOpen) {
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  // Uses up the calls due to a new handler, so that the count below comes from markReadable alone.
  runPasses(mgr);
  io->markReadable();
  mgr.processEvents(0);
  // The call comes although the socket is empty; the handler finds nothing and leaves through the
  // BlockException.
  EXPECT_EQ(h.reads, 1);
  io->shutdown(true, true);
  // Once the shutdown has begun the mark has no effect, so the count stays at 1 until completion.
  io->markReadable();
  ASSERT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
  EXPECT_EQ(h.reads, 1);
}

// What a loop leaves behind depends on the connection's state: one already shutting down is
// completed and closed, while an open one keeps its descriptor and must be shut down by its owner.
TEST_F(FdIoTest, DestroyedManagerCompletesAShutdownAndOrphansAnOpenConnection) {
  struct Case {
    const char* name;
    bool shuttingDown;
    int completes;
    bool fdOpenAfter;
  };
  const Case cases[] = {
      {"shutting down", true, 1, false},
      {"open", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    int fd = pair.release(0);
    Recorder h;
    io::FdIo* io = new io::FdIo(fd);
    {
      // The handler is set while this inner loop is the latest one, and the connection belongs to
      // it. The fixture's own loop lives on but does not take the connection over, as the null
      // fdMgr below shows.
      io::FdSelectManager inner(true);
      io->setHandler(&h);
      if (c.shuttingDown) {
        const std::string data = pattern(4 << 20);
        io->getOutStream().writeBytes(data.data(), int(data.size()));
        io->shutdown(true, true);  // the peer never reads: it stays shutting down
        runPasses(inner);
      }
    }
    EXPECT_EQ(h.completes, c.completes);
    EXPECT_EQ(io_test::fdIsOpen(fd), c.fdOpenAfter);
    if (c.fdOpenAfter) {
      EXPECT_EQ(io->fdMgr(), nullptr);
      io->shutdown(false, false);  // no manager, no handler: deleted at once
      EXPECT_FALSE(io_test::fdIsOpen(fd));
    }
  }
}

TEST_F(FdIoTest, WriteSideClosesOnceTheBufferIsEmpty) {
  int peer = sp.fds[1];
  auto* io = new io::FdIo(sp.release(0));
  Recorder h;
  io->setHandler(&h);
  const std::string data = pattern(1 << 20);
  io->getOutStream().writeBytes(data.data(), int(data.size()));
  io->getOutStream().flush();
  // Called while most of the 1 MiB is still likely to be pending. The end of the stream must not
  // overtake those bytes, which the comparison with data checks.
  io->getOutStream().closeWrite();
  io_test::setNonBlocking(peer);
  std::string got;
  bool eof = false;
  ASSERT_TRUE(runUntil(mgr, [&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(peer, buf, sizeof(buf))) > 0)
      got.append(buf, n);
    // 0 is the end of the stream; -1 just means nothing has arrived yet, and the loop gets another
    // pass.
    eof = n == 0;
    return eof;
  }));
  EXPECT_EQ(got, data);
  // The read side still works.
  ASSERT_EQ(write(peer, "back", 4), 4);
  ASSERT_TRUE(runUntil(mgr, [&] { return h.received == "back"; }));
  io->shutdown(false, true);
  ASSERT_TRUE(runUntil(mgr, [&] { return h.completes == 1; }));
}

TEST(IoFlags, WireFormIsCountThenEightBitStrings) {
  io::IoFlags flags{plat::String("secureTransport"), plat::String("incoming")};
  rdr::MemOutStream out;
  io::writeIoFlags(out, flags);
  std::string wire(out.data(), out.length());
  // Count 2, then each name behind its length: 8 for "incoming", 15 (0x0F) for "secureTransport".
  // They come out in sorted order although they were given the other way round. A hex escape
  // swallows any hex digits after it, so a name beginning with a to f would need the literal split
  // here.
  EXPECT_EQ(wire, std::string("\x02\x08incoming\x0FsecureTransport"));
  rdr::MemInStream in(wire.data(), int(wire.size()));
  io::IoFlags back;
  io::readIoFlags(in, back);
  std::vector<std::string> names;
  for (const auto& f : back)
    names.push_back(f.str());
  EXPECT_EQ(names, (std::vector<std::string>{"incoming", "secureTransport"}));
}

TEST_F(FdIoTest, TransferStateCarriesFlagsAndUnreadBytes) {
  auto* from = new io::FdIo(sp.release(0));
  from->addFlag("incoming");
  // Added twice on purpose: flags don't repeat, so the receiver ends up with two, not three.
  from->addFlag("incoming");
  from->addFlag("requiresQuery");
  ASSERT_EQ(write(sp.fds[1], "xyz123", 6), 6);
  EXPECT_EQ(from->getInStream().readU8(), 'x');  // "yz123" stays buffered
  rdr::MemOutStream state;
  from->writeTransferState(state);
  // The source goes before its state is read, so the state has to hold copies of the flags and
  // bytes.
  from->shutdown(false, false);

  // Nothing is written to this pair, so the five bytes read below can come only from the
  // transferred state.
  SocketPair other;
  auto* to = new io::FdIo(other.release(0));
  rdr::MemInStream in(state.data(), state.length());
  to->readTransferState(in);
  EXPECT_TRUE(to->hasFlag("incoming"));
  EXPECT_TRUE(to->hasFlag("requiresQuery"));
  EXPECT_EQ(to->getFlags().size(), 2u);
  char buf[5];
  // The bytes are read through the returned pointer, as they need not have been placed in buf.
  const void* p = to->getInStream().readBytes(buf, 5);
  EXPECT_EQ(std::string(static_cast<const char*>(p), 5), "yz123");
  to->shutdown(false, false);
}

TEST_F(FdIoTest, DisplayNameNamesTheDescriptor) {
  int fd = sp.fds[0];
  auto* io = new io::FdIo(sp.release(0));
  EXPECT_EQ(std::string(io->displayName()), "<fd" + std::to_string(fd) + ">");
  EXPECT_STREQ(io->peerEndpoint().str(), "");
  io->shutdown(false, false);
}

// A listener over a listening unix socket whose accepted descriptors become
// plain FdIos; acceptNone makes acceptOne find nothing.
class TestListener : public io::FdListener {
 public:
  explicit TestListener(int fd) : io::FdListener(fd) {}
  bool acceptNone = false;
  int accepts = 0;

 protected:
  io::IoPtr acceptOne() override {
    // Counts attempts, including those that yield no connection; the tests use it to see whether
    // the listener is still being watched.
    accepts++;
    if (acceptNone) return nullptr;
    int fd = accept(getFd(), nullptr, nullptr);
    if (fd < 0) return nullptr;
    return io::IoPtr(new io::FdIo(fd));
  }
};

class CollectingAcceptor : public io::IoAcceptor {
 public:
  // ioAccept releases each connection from its IoPtr, which makes this object the owner, so they
  // have to be shut down here.
  ~CollectingAcceptor() override {
    for (io::Io* io : ios)
      io->shutdown(false, false);
  }
  void ioAccept(io::IoPtr io) override { ios.push_back(io.release()); }
  std::vector<io::Io*> ios;
};

// Makes a fresh directory for the socket, because bind fails on a path that already exists. The
// caller gets the descriptor, and the path to pass to removeSocket.
int listeningSocket(std::string* path) {
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/zel-fdio-XXXXXX";
  EXPECT_TRUE(mkdtemp(dir));
  *path = std::string(dir) + "/l";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the field holds keeps the final zero from the initialisation above.
  strncpy(addr.sun_path, path->c_str(), sizeof(addr.sun_path) - 1);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  EXPECT_EQ(listen(fd, 5), 0);
  return fd;
}

// A connect to a unix stream socket succeeds as soon as it is queued in the backlog, so a single
// thread can connect first and accept later.
int connectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  return fd;
}

// Closing a unix socket leaves its file behind. The file goes first, because rmdir needs an empty
// directory.
void removeSocket(const std::string& path) {
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
}

TEST(FdListener, AcceptedConnectionsAreFlaggedIncoming) {
  io::FdSelectManager mgr(true);
  std::string path;
  int lfd = listeningSocket(&path);
  {
    TestListener listener(lfd);
    CollectingAcceptor acceptor;
    listener.setAcceptor(&acceptor);
    // Non-blocking while the loop watches it, so that an accept with nothing pending can't hold up
    // the loop; the flag is cleared again when the acceptor is removed.
    EXPECT_TRUE(fcntl(lfd, F_GETFL) & O_NONBLOCK);
    int c = connectTo(path);
    ASSERT_TRUE(runUntil(mgr, [&] { return acceptor.ios.size() == 1; }));
    EXPECT_TRUE(acceptor.ios[0]->hasFlag("incoming"));

    listener.acceptNone = true;
    int c2 = connectTo(path);
    int before = listener.accepts;
    // The connection not accepted stays in the backlog and the listener stays readable, so the
    // count may rise on every pass. Hence the test for more than before rather than for an exact
    // number.
    ASSERT_TRUE(runUntil(mgr, [&] { return listener.accepts > before; }));
    EXPECT_EQ(acceptor.ios.size(), 1u);

    // Detached before the end of the scope, where the acceptor is destroyed ahead of the listener.
    listener.setAcceptor(nullptr);
    EXPECT_FALSE(fcntl(lfd, F_GETFL) & O_NONBLOCK);
    int after = listener.accepts;
    runPasses(mgr);
    EXPECT_EQ(listener.accepts, after);  // no longer watched
    close(c);
    close(c2);
  }
  // The listener owns the descriptor it was given and closes it when destroyed.
  EXPECT_FALSE(io_test::fdIsOpen(lfd));
  removeSocket(path);
}

TEST(FdListener, WaitForConnectionReportsAPendingConnection) {
  std::string path;
  int lfd = listeningSocket(&path);
  TestListener listener(lfd);
  EXPECT_FALSE(listener.waitForConnection(0));
  int c = connectTo(path);
  EXPECT_TRUE(listener.waitForConnection(1000));
  close(c);
  removeSocket(path);
}

class StartRecorder : public io::IoConnectorBase, public io::IoConnected {
 public:
  // The IoPtr is taken by value and not kept, so the connection goes when the call ends.
  void connected(io::IoConnector*, io::IoPtr) override { connects++; }
  void connectFailed(io::IoConnector*, const plat::Exception&) override {}
  // Only the asynchronous path is under test.
  io::Io* connect() override { throw plat::Exception("synchronous connect not used"); }
  int starts = 0;
  int connects = 0;
  int fd = -1;

 protected:
  void startConnect() override {
    starts++;
    // The override of connected above hides the base's one-argument overload, so the call has to
    // name the base. The base then reports to the receiver given to start, which in this test is
    // the same object.
    io::IoConnectorBase::connected(io::IoPtr(new io::FdIo(fd)));
  }
};

TEST(IoConnectorBase, AttemptBeginsFromTheLoopAfterStartReturned) {
  io::FdSelectManager mgr(true);
  SocketPair pair;
  StartRecorder connector;
  connector.fd = pair.release(0);
  connector.start(&connector);
  // The attempt must not run inside start, or the caller could be called back before start has
  // returned. One pass of the loop then makes the attempt and reports its result.
  EXPECT_EQ(connector.starts, 0);
  mgr.processEvents(0);
  EXPECT_EQ(connector.starts, 1);
  EXPECT_EQ(connector.connects, 1);
}

}  // namespace
