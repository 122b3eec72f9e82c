// Named-message channels over real socket pairs: in one loop, between two
// threads and between two processes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "IoTestUtil.h"
#include "WireMessage.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "plat/Exception.h"
#include "plat/Thread.h"
#include "plat/ThreadRunner.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

using io_test::LogCapture;
using io_test::runPasses;
using io_test::runUntil;
using io_test::SocketPair;
using rdrtest::wireMessage;

namespace {

// Byte i depends on i alone, so a shorter pattern is a prefix of a longer one. The i / 257 term
// keeps the bytes from repeating every 256: byte 0 is 0 but byte 512 is 1, so a lost or repeated
// block shows up in a comparison.
std::string pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++)
    s[i] = char(i * 31 + i / 257);
  return s;
}

// Records each message's whole body, taking each piece as it arrives and
// committing it with a checkpoint, so bodies of any length pass through the
// connection's buffer.
class BodyReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    while (!in.atEnd()) {
      // With nothing buffered, ask for one more byte. If that raises a BlockException, the next
      // call carries on here with partial as it was left.
      if (in.nUnread() == 0) in.check(true, 1);
      int n = in.nUnread();
      partial.append(in.getPtr(), n);
      in.skip(n);
      // The checkpoint must follow the append: a later call then starts after these bytes and does
      // not add them to partial twice.
      in.setCheckpoint();
    }
    // An empty body skips the loop and is still recorded, as an empty string.
    got.emplace_back(name, partial);
    partial.clear();
    return true;
  }
  // Keeps the state seen at the time of the call: true for an attach, false for a detach.
  void attached(io::MsgIpc* ipc) override { attaches.push_back(ipc->isAttached()); }

  std::string partial;
  std::vector<std::pair<std::string, std::string>> got;
  std::vector<bool> attaches;
};

// Reads a short body in one go without checkpoints: after a BlockException
// it is called again from the body's first byte.
class WholeBodyReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    calls++;
    startPositions.push_back(in.pos());
    // The body is local, so a call that blocks halfway loses what it read and the next one builds
    // it again from the start.
    std::string body;
    while (!in.atEnd())
      body += char(in.readU8());
    got.emplace_back(name, body);
    return true;
  }
  int calls = 0;
  std::vector<int> startPositions;
  std::vector<std::pair<std::string, std::string>> got;
};

class Owner : public io::MsgIpc::Callback {
 public:
  void closed(io::MsgIpc*) override { closes++; }
  // Refuses a message only if both its name and its direction match. With refuse "m" and
  // refuseOutgoing false, an incoming "m" is refused and an outgoing one is allowed. An empty
  // refuse allows everything.
  bool allowMsg(io::MsgIpc*, const char* name, bool outgoing) override {
    return refuse.empty() || name != refuse || outgoing != refuseOutgoing;
  }
  void error(io::MsgIpc*, const plat::Exception& e) override { errors.push_back(e.message()); }

  int closes = 0;
  std::string refuse;
  bool refuseOutgoing = false;
  std::vector<std::string> errors;
};

// Sends the body as raw bytes with no length in front, so the reader finds its end only by the end
// of the message.
void send(io::MsgIpc& ipc, const char* name, const std::string& body) {
  rdr::OutStreamV4& out = ipc.writeMsg(name);
  out.writeBytes(body.data(), int(body.size()));
  out.endMsg(true);
}

class MsgIpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.ioAccept(io::IoPtr(new io::FdIo(sp.release(0))));
    b.ioAccept(io::IoPtr(new io::FdIo(sp.release(1))));
  }
  // The loop is declared first so that it outlives both channels, and the owners come before the
  // channels that point to them.
  io::FdSelectManager mgr{true};
  SocketPair sp;
  Owner ownerA, ownerB;
  io::MsgIpc a{&ownerA, "a"};
  io::MsgIpc b{&ownerB, "b"};
};

TEST_F(MsgIpcTest, MessagesOfEverySizeArriveWhole) {
  BodyReader r;
  r.setIpc(&b);
  b.addReader("data", &r);
  // A frame header has 15 bits for the length, so the three middle sizes lie around a full frame,
  // the name taking 5 bytes of the first one. The last two need several frames, and size 0 sends
  // nothing but the name.
  const size_t kSizes[] = {0, 1, 32765, 32766, 32767, 100000, 1 << 20};
  for (size_t n : kSizes)
    send(a, "data", pattern(n));
  ASSERT_TRUE(runUntil(mgr, [&] { return r.got.size() == std::size(kSizes); }));
  for (size_t i = 0; i < std::size(kSizes); i++) {
    SCOPED_TRACE(kSizes[i]);
    EXPECT_EQ(r.got[i].first, "data");
    EXPECT_EQ(r.got[i].second, pattern(kSizes[i]));
  }
  EXPECT_EQ(ownerB.closes, 0);
}

TEST_F(MsgIpcTest, CatchAllReaderGetsUnregisteredNames) {
  BodyReader named, any;
  named.setIpc(&b);
  any.setIpc(&b);
  b.addReader("one", &named);
  // A null name registers the reader for the names that have none of their own; "one" still goes
  // to its own reader.
  b.addReader(nullptr, &any);
  send(a, "one", "1");
  send(a, "two", "2");
  ASSERT_TRUE(runUntil(mgr, [&] { return named.got.size() == 1 && any.got.size() == 1; }));
  EXPECT_EQ(any.got[0].first, "two");
}

TEST_F(MsgIpcTest, ReplacingAndRemovingReaders) {
  BodyReader first, second;
  first.setIpc(&b);
  second.setIpc(&b);
  b.addReader("x", &first);
  b.addReader("y", &first);
  b.addReader("x", &second);  // replaces first for "x"
  send(a, "x", "");
  send(a, "y", "");
  ASSERT_TRUE(runUntil(mgr, [&] { return first.got.size() + second.got.size() == 2; }));
  EXPECT_EQ(second.got.size(), 1u);
  EXPECT_EQ(first.got[0].first, "y");
  // After the replacement first is left with "y" alone, so this takes "y" away, and the next line
  // takes "x" away by name.
  b.removeReader(&first);
  b.removeReaderName("x");
  LogCapture log("Ipc");
  send(a, "y", "");
  send(a, "x", "");
  // Messages are handled in order and "x" was sent last, so once it is logged "y" must have been
  // logged as well.
  ASSERT_TRUE(runUntil(mgr, [&] { return log.count("b: Bad msg name 'x'") == 1; }));
  EXPECT_TRUE(log.has("b: Bad msg name 'y'"));
}

TEST_F(MsgIpcTest, ReaderThatReadsPartOfTheBodyHasTheRestSkipped) {
  class Partial : public io::MsgIpc::Reader {
   public:
    bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
      firsts.push_back(in.readU16());
      return true;
    }
    std::vector<int> firsts;
  } partial;
  partial.setIpc(&b);
  b.addReader("p", &partial);
  // The body takes more than two full frames and only its first two bytes are read. The second
  // message gives 0x0304 only if all the rest, across the frames, was skipped.
  send(a, "p", std::string("\x01\x02") + pattern(70000));
  send(a, "p", "\x03\x04 rest");
  ASSERT_TRUE(runUntil(mgr, [&] { return partial.firsts.size() == 2; }));
  EXPECT_EQ(partial.firsts, (std::vector<int>{0x0102, 0x0304}));
}

TEST_F(MsgIpcTest, LongNameIsSentAsItsFirst255Bytes) {
  std::string longName(300, 'n');
  BodyReader r;
  r.setIpc(&b);
  // The name goes out behind a one-byte length, so 255 is the most it can hold. The reader has to
  // be registered under the shortened name to be found.
  b.addReader(longName.substr(0, 255).c_str(), &r);
  send(a, longName.c_str(), "body");
  ASSERT_TRUE(runUntil(mgr, [&] { return r.got.size() == 1; }));
  EXPECT_EQ(r.got[0].first, longName.substr(0, 255));
  EXPECT_EQ(r.got[0].second, "body");
}

TEST_F(MsgIpcTest, RefusedMessagesAreSkippedIncomingAndRaiseOutgoing) {
  BodyReader r;
  r.setIpc(&b);
  b.addReader("m", &r);
  ownerB.refuse = "m";
  LogCapture log("Ipc");
  send(a, "m", "refused");
  // Wait for the refusal before clearing it; otherwise the first message might be handled under
  // the new rule and accepted.
  ASSERT_TRUE(runUntil(mgr, [&] { return log.has("b: Message 'm' not currently allowed"); }));
  ownerB.refuse.clear();
  send(a, "m", "accepted");
  ASSERT_TRUE(runUntil(mgr, [&] { return r.got.size() == 1; }));
  EXPECT_EQ(r.got[0].second, "accepted");

  ownerA.refuse = "m";
  ownerA.refuseOutgoing = true;
  // An outgoing message is refused by writeMsg() itself, before there is a stream to write a body
  // to.
  try {
    a.writeMsg("m");
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "MsgIpc::writeMsg: Message not currently allowed");
  }
}

// The first three fields set up the channel, the last two say what must follow: a "badMsg" answer
// to the sender, or the channel closed at both ends.
struct BadNameCase {
  const char* name;
  bool replyBadMsg;
  bool closeOnBadName;
  bool replied;
  bool closes;
};
// Without replies and with closing on, a name that does not begin with a letter closes the
// channel, the empty one included, while "nosuch" is only logged. With closing off "9lives" is
// only logged too.
const BadNameCase kBadNames[] = {
    {"nosuch", true, true, true, false},
    {"9lives", true, true, true, false},  // a reply is sent instead of closing
    {"nosuch", false, true, false, false},
    {"9lives", false, true, false, true},
    {"@home", false, true, false, true},
    {"", false, true, false, true},
    {"9lives", false, false, false, false},
};

TEST(MsgIpc, UnregisteredNamesAreAnsweredLoggedOrCloseTheChannel) {
  for (const auto& c : kBadNames) {
    SCOPED_TRACE(std::string("'") + c.name + "' reply " + std::to_string(c.replyBadMsg) +
                 " close " + std::to_string(c.closeOnBadName));
    io::FdSelectManager mgr(true);
    SocketPair sp;
    Owner ownerA, ownerB;
    io::MsgIpc a(&ownerA, "a"), b(&ownerB, "b");
    b.setReplyBadMsg(c.replyBadMsg);
    b.setCloseOnBadName(c.closeOnBadName);
    BodyReader badMsgs, after;
    badMsgs.setIpc(&a);
    after.setIpc(&b);
    a.addReader("badMsg", &badMsgs);
    b.addReader("after", &after);
    a.ioAccept(io::IoPtr(new io::FdIo(sp.release(0))));
    b.ioAccept(io::IoPtr(new io::FdIo(sp.release(1))));
    LogCapture log("Ipc");
    send(a, c.name, "ignored body");
    // This one arrives only if the message before it was skipped whole and the channel stayed
    // open.
    send(a, "after", "ok");
    if (c.closes) {
      ASSERT_TRUE(runUntil(mgr, [&] { return ownerA.closes == 1; }));
      EXPECT_EQ(ownerB.closes, 1);
      EXPECT_TRUE(after.got.empty());
    } else {
      ASSERT_TRUE(runUntil(mgr, [&] { return after.got.size() == 1; }));
      EXPECT_EQ(ownerB.closes, 0);
    }
    if (c.replied) {
      ASSERT_TRUE(runUntil(mgr, [&] { return badMsgs.got.size() == 1; }));
      // The answer's body is the bad name behind a one-byte length: for "nosuch" a byte 6 and then
      // the six letters.
      EXPECT_EQ(badMsgs.got[0].second, std::string(1, char(strlen(c.name))) + c.name);
    } else {
      // A few more passes give an unwanted answer time to arrive before its absence is checked.
      runPasses(mgr);
      EXPECT_TRUE(badMsgs.got.empty());
      EXPECT_TRUE(log.has(std::string("b: Bad msg name '") + c.name + "'"));
    }
  }
}

TEST(MsgIpc, MessageArrivingInPiecesIsDispatchedOnceFromItsFirstBodyByte) {
  io::FdSelectManager mgr(true);
  SocketPair sp;
  Owner owner;
  io::MsgIpc b(&owner, "b");
  WholeBodyReader r;
  r.setIpc(&b);
  b.addReader("piecewise", &r);
  b.ioAccept(io::IoPtr(new io::FdIo(sp.release(1))));
  // A body of several frames, a header and a value split between them.
  rdr::MemOutStream mem;
  // Writing the frames to memory first lets the test hand them over one byte at a time.
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeString8("piecewise");
  out.writeBytes("ab", 2);
  // Flushing inside the message ends the first frame after "ab", so "cdef" goes in a second frame
  // with a header of its own.
  out.flush();
  out.writeBytes("cdef", 4);
  out.endMsg(false);
  std::string wire(mem.data(), mem.length());
  wire += wireMessage("piecewise", "second");
  // Two bytes of header, one of name length and nine of name make 12, so the reader must not be
  // called for the first 11 bytes written.
  size_t nameEnd = 2 + 1 + strlen("piecewise");
  for (size_t i = 0; i < wire.size(); i++) {
    ASSERT_EQ(write(sp.fds[0], &wire[i], 1), 1);
    runPasses(mgr, 2);
    if (i + 1 < nameEnd) {
      EXPECT_EQ(r.calls, 0) << "before the name is complete, at " << i;
    }
  }
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[0].second, "abcdef");
  EXPECT_EQ(r.got[1].second, "second");
  EXPECT_GT(r.calls, 2);  // it blocked and was called again
  // Every call began at the first byte of a body: payload positions 10 and
  // 26 (after the name of each message).
  for (int p : r.startPositions)
    EXPECT_TRUE(p == 10 || p == 26) << p;
}

struct MalformedCase {
  const char* name;
  std::string wire;
  const char* error;
};

TEST(MsgIpc, MalformedInputClosesOnlyThatChannel) {
  // The first case claims a 9-byte name in a 5-byte message, the second has 2 bytes where the
  // reader wants 4. The third announces 16 bytes and brings 4, and the last stops after one byte
  // of a two-byte header.
  const MalformedCase cases[] = {
      {"name longer than the message",
       std::string("\x80\x05\x09"
                   "abcd",
                   7),
       "End of message"},
      {"body read past its end", wireMessage("u32", "ab"), "End of message"},
      {"stream ends inside a message",
       std::string("\x80\x10\x03"
                   "u32",
                   6),
       "End of IO stream"},
      {"stream ends inside a header", std::string("\x80", 1), "End of IO stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io::FdSelectManager mgr(true);
    SocketPair bad, good;
    Owner badOwner, goodOwner, peerOwner;
    // One reader serves both channels, but a value is stored only after a whole read, so the
    // victim's failed read adds none and the count below is the other channel's.
    class U32Reader : public io::MsgIpc::Reader {
     public:
      bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
        values.push_back(in.readU32());
        return true;
      }
      std::vector<uint32_t> values;
    } reader;
    io::MsgIpc victim(&badOwner, "victim"), other(&goodOwner, "other"), peer(&peerOwner, "peer");
    victim.addReader("u32", &reader);
    other.addReader("u32", &reader);
    victim.ioAccept(io::IoPtr(new io::FdIo(bad.release(1))));
    other.ioAccept(io::IoPtr(new io::FdIo(good.release(1))));
    peer.ioAccept(io::IoPtr(new io::FdIo(good.release(0))));
    ASSERT_EQ(write(bad.fds[0], c.wire.data(), c.wire.size()), ssize_t(c.wire.size()));
    // Only the cases cut short need the writing end closed. The others must fail on the bytes
    // alone, with the socket still open.
    if (std::string(c.error) == "End of IO stream") {
      close(bad.release(0));
    }
    ASSERT_TRUE(runUntil(mgr, [&] { return badOwner.closes == 1; }));
    ASSERT_EQ(badOwner.errors.size(), 1u);
    EXPECT_EQ(badOwner.errors[0], c.error);
    EXPECT_FALSE(victim.isAttached());
    // The other channel goes on working.
    send(peer, "u32", "\x01\x02\x03\x04");
    ASSERT_TRUE(runUntil(mgr, [&] { return reader.values.size() == 1; }));
    EXPECT_EQ(reader.values[0], 0x01020304u);
    EXPECT_EQ(goodOwner.closes, 0);
  }
}

// A message written in pieces, the loop running between them until the
// peer has taken every byte sent so far (as a relay does while it waits for
// more of the message to arrive): the connection's flush on writability
// must leave the open frame alone.
TEST_F(MsgIpcTest, MessageLeftOpenWhileThePeerCatchesUpArrivesWhole) {
  // The pieces are written one by one into a single message; their sum is the length of the body
  // that must arrive.
  struct Case {
    const char* name;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {"a blocked piece, then a short one", {1 << 20, 1000}},
      {"pieces of a relayed chunk", {1 << 20, 1 << 20, 1 << 20, 38}},
      {"pieces around a frame's size", {400000, 1, 32766, 400000, 32765}},
  };
  BodyReader r;
  r.setIpc(&b);
  b.addReader("data", &r);
  // The connection's own stream, beneath the one that makes the frames: its count of unflushed
  // bytes tells when the socket has taken everything passed down so far.
  rdr::OutStream& below = a.getIo()->getOutStream();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.got.clear();
    std::string body;
    for (size_t n : c.pieces)
      body += pattern(body.size() + n).substr(body.size());
    // The message stays open from here to endMsg(), while the loop runs after each piece.
    rdr::OutStreamV4& out = a.writeMsg("data");
    size_t at = 0;
    for (size_t n : c.pieces) {
      out.writeBytes(body.data() + at, int(n));
      at += n;
      ASSERT_TRUE(runUntil(mgr, [&] { return below.unflushedBytes() == 0; }));
    }
    out.endMsg(true);
    // A second message shows that the frames still line up after the first one's end.
    send(a, "data", "next");
    // Stops on a close as well, so a broken frame fails here at once and not by running out of
    // time.
    ASSERT_TRUE(runUntil(mgr, [&] { return r.got.size() >= 2 || ownerB.closes > 0; }));
    ASSERT_EQ(r.got.size(), 2u) << "channel closed " << ownerB.closes << " times";
    // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of body.
    EXPECT_TRUE(r.got[0].second == body) << "body of " << r.got[0].second.size() << " bytes";
    EXPECT_EQ(r.got[1].second, "next");
    EXPECT_TRUE(ownerB.errors.empty());
    EXPECT_EQ(ownerB.closes, 0);
  }
}

TEST_F(MsgIpcTest, WritingWhileDetachedIsDiscardedAndLogged) {
  Owner owner;
  io::MsgIpc detached(&owner, "lonely", false, true);
  LogCapture log("Ipc");
  // The channel was never given a connection, yet the whole write goes through without an
  // exception and leaves one line in the log.
  send(detached, "hello", "world");
  EXPECT_EQ(log.count("lonely: Discarding message 'hello'"), 1);
}

TEST_F(MsgIpcTest, ReadersHearAttachAndDetach) {
  SocketPair pair;
  Owner owner;
  BodyReader r;
  io::MsgIpc c(&owner, "c");
  c.addReader("x", &r);
  c.addReader("y", &r);
  c.ioAccept(io::IoPtr(new io::FdIo(pair.release(0))));
  c.close(true);
  EXPECT_EQ(r.attaches, (std::vector<bool>{true, false}));  // once each: one reader
  EXPECT_EQ(owner.closes, 1);
}

// Synchronous reads on a paused channel.
class PausedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.ioAccept(io::IoPtr(new io::FdIo(sp.release(0))));
    b.ioAccept(io::IoPtr(new io::FdIo(sp.release(1))));
    b.addReader("x", &r);
    b.addReader("y", &r);
  }
  io::FdSelectManager mgr{true};
  SocketPair sp;
  Owner ownerA, ownerB;
  BodyReader r;
  io::MsgIpc a{&ownerA, "a"};
  // Paused from the start. The tests on this fixture never run mgr: b reads when they call one of
  // its reading functions.
  io::MsgIpc b{&ownerB, "b", true};
};

TEST_F(PausedTest, ReadMessageRefusesAnUnexpectedNameAndStaysUsable) {
  struct Case {
    const char* sent;
    std::string body;
    const char* text;
  };
  // A null text means that the read must succeed. "y" has a reader but is not the name asked for,
  // so it is refused and not dispatched; that is why r holds only "fine" at the end.
  const Case cases[] = {
      {"y", "", "MsgIpc: expected message x, got y"},
      {"badMsg", std::string("\x01x", 2),
       "MsgIpc: expected message x, peer reports bad msg name 'x'"},
      {"x", "fine", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    send(a, c.sent, c.body);
    try {
      b.readMessage("x");
      EXPECT_FALSE(c.text);
      EXPECT_STREQ(b.getMsgName(), "x");
    } catch (plat::Exception& e) {
      ASSERT_TRUE(c.text) << e.message();
      EXPECT_STREQ(e.message(), c.text);
    }
  }
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].second, "fine");
}

TEST(MsgIpcPaused, ReaderWithoutCheckpointsReadsABodyLargerThanTheBuffer) {
  for (bool pausedLater : {false, true}) {
    SCOPED_TRACE(pausedLater ? "paused after reading events" : "paused from the start");
    io::FdSelectManager mgr(true);
    SocketPair sp;
    Owner ownerA, ownerB;
    io::MsgIpc a(&ownerA, "a"), b(&ownerB, "b", !pausedLater);
    WholeBodyReader whole;
    whole.setIpc(&b);
    b.addReader("big", &whole);
    a.ioAccept(io::IoPtr(new io::FdIo(sp.release(0))));
    b.ioAccept(io::IoPtr(new io::FdIo(sp.release(1))));
    if (pausedLater) {
      // Lets the channel take part in the loop before it is paused, so that the change to
      // synchronous reading is tested and not just the paused start.
      runPasses(mgr);
      b.setPaused(true);
    }
    const std::string body = pattern(100000);  // fits the socket's own buffer
    send(a, "big", body);
    b.readMessage("big");
    ASSERT_EQ(whole.got.size(), 1u);
    EXPECT_EQ(whole.got[0].second, body);
  }
}

TEST_F(PausedTest, WaitForMsgDispatchesUntilTheNamedOne) {
  send(a, "y", "1");
  send(a, "y", "2");
  send(a, "x", "3");
  // Both "y" messages go to their reader on the way, and "x" itself is dispatched before the call
  // returns.
  b.waitForMsg("x");
  ASSERT_EQ(r.got.size(), 3u);
  EXPECT_EQ(r.got[2].second, "3");
}

TEST_F(PausedTest, ReadUntilEndStopsQuietlyWhenThePeerCloses) {
  send(a, "y", "last");
  a.close(false);
  // The message sent before the close is still dispatched, and the end of the stream does not come
  // out as an exception.
  b.readUntilEnd();
  ASSERT_EQ(r.got.size(), 1u);
}

// The far end of a channel: answers "ping" with "pong" and the same body,
// ends on "quit" or when the channel closes. Runs its own loop, in a thread
// or in a child process.
class EchoPeer : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  EchoPeer(int fd, bool replyBadMsg) : fd(fd), replyBadMsg(replyBadMsg) {}
  void serve() {
    io::FdSelectManager mgr(io::FdManager::current() != nullptr);
    io::MsgIpc ipc(this, "echo");
    ipc.setReplyBadMsg(replyBadMsg);
    ipc.addReader("ping", this);
    ipc.addReader("quit", this);
    ipc.ioAccept(io::IoPtr(new io::FdIo(fd)));
    while (!stop)
      mgr.processEvents(200);
  }
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override {
    if (strcmp(name, "quit") == 0) {
      stop = true;
      return true;
    }
    // The whole body is read before the answer is begun. If the read blocks, the message is
    // handled again from its start, and an answer already begun would be sent twice.
    plat::String body = in.readString32(1 << 20);
    ipc->writeMsg("pong").writeString32(body.str());
    ipc->getOutStream().endMsg(true);
    pings++;
    return true;
  }
  void closed(io::MsgIpc*) override {
    // After "quit" the near end's own close may follow in the same pass.
    if (!stop) closedByPeer = true;
    stop = true;
  }

  int fd;
  bool replyBadMsg;
  // Atomic because in the threaded test the peer's thread writes these and the test's thread reads
  // them.
  std::atomic<bool> stop{false};
  std::atomic<bool> closedByPeer{false};
  std::atomic<int> pings{0};
};

class ThreadedEcho : public plat::ThreadRunner {
 public:
  // Keeps only a pointer, so the peer must live until the thread is joined.
  explicit ThreadedEcho(EchoPeer* peer) : peer(peer) {}
  void run(plat::Thread*) override { peer->serve(); }
  EchoPeer* peer;
};

class PongReader : public io::MsgIpc::Reader {
 public:
  // The two answers differ in form: "pong" has a 32-bit length before its text, "badMsg" an 8-bit
  // one.
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    if (strcmp(name, "pong") == 0) {
      pongs.push_back(in.readString32(1 << 20).str());
    } else {
      badMsgs.push_back(in.readString8().str());
    }
    return true;
  }
  std::vector<std::string> pongs;
  std::vector<std::string> badMsgs;
};

// Unlike send(), this puts a 32-bit length before the text, as the peer's readString32() expects.
void ping(io::MsgIpc& ipc, const std::string& text) {
  ipc.writeMsg("ping").writeString32(text.c_str());
  ipc.getOutStream().endMsg(true);
}

// What the near end does with an echo peer, in a thread or a process:
// ping-pong, an unknown name answered with "badMsg", then either "quit" or
// a name that makes the peer close the channel.
struct PeerCase {
  const char* name;
  bool replyBadMsg;
  const char* lastName;
  bool peerCloses;
};
const PeerCase kPeerCases[] = {
    {"replies badMsg, quits", true, "quit", false},
    {"closes on a digit name", false, "1close", true},
};

void exchangeWithPeer(const PeerCase& c, int fd) {
  io::FdSelectManager mgr(true);
  Owner owner;
  PongReader r;
  io::MsgIpc ipc(&owner, "near");
  ipc.addReader("pong", &r);
  ipc.addReader("badMsg", &r);
  ipc.ioAccept(io::IoPtr(new io::FdIo(fd)));
  // Both callers check the peer's count against 200, so the three must change together.
  const int kPings = 200;
  auto text = [](int i) {
    // Each text has its own length and letter: number 3 is "ping 3" and 150 times 'd', 156 bytes
    // in all.
    return "ping " + std::to_string(i) + std::string(i * 50, char('a' + i % 26));
  };
  // All pings, about a million bytes, are written before the loop runs once, so a large backlog
  // has to drain while answers come in.
  for (int i = 0; i < kPings; i++)
    ping(ipc, text(i));
  ASSERT_TRUE(runUntil(mgr, [&] { return r.pongs.size() == kPings; }));
  for (int i = 0; i < kPings; i++)
    EXPECT_EQ(r.pongs[i], text(i));
  // The name begins with a letter, so a peer that does not reply just logs it and stays open for
  // the last message.
  send(ipc, "nosuch", "");
  if (c.replyBadMsg) {
    ASSERT_TRUE(runUntil(mgr, [&] { return r.badMsgs.size() == 1; }));
    EXPECT_EQ(r.badMsgs[0], "nosuch");
  }
  send(ipc, c.lastName, "");
  if (c.peerCloses) {
    ASSERT_TRUE(runUntil(mgr, [&] { return owner.closes == 1; }));
    EXPECT_FALSE(ipc.isAttached());
  }
}

TEST(MsgIpcPeers, TwoThreadsExchangeNamedMessages) {
  for (const auto& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    SocketPair sp;
    EchoPeer peer(sp.release(1), c.replyBadMsg);
    ThreadedEcho runner(&peer);
    plat::Thread thread("EchoPeer", &runner);
    thread.start();
    exchangeWithPeer(c, sp.release(0));
    // After the join serve() has returned, so the peer's results are final.
    thread.join();
    EXPECT_EQ(peer.closedByPeer.load(), c.peerCloses);
    EXPECT_EQ(peer.pings.load(), 200);
  }
}

TEST(MsgIpcPeers, TwoProcessesExchangeNamedMessages) {
  for (const auto& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    SocketPair sp;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child drops its copy of the near end; while it held one, it would not see the end of
      // the stream when the parent closes.
      close(sp.fds[0]);
      EchoPeer peer(sp.fds[1], c.replyBadMsg);
      peer.serve();
      // 0: quit as asked; 1: closed by a bad name; 2: anything else.
      int code = peer.pings != 200 ? 2 : peer.closedByPeer ? 1 : 0;
      // Leaves at once, without running the parent's destructors or the rest of the test program
      // in the child. The result goes back as the exit code.
      _exit(code);
    }
    // The parent drops its copy of the peer's end for the same reason: the near end sees the close
    // only when no copy is left open.
    close(sp.release(1));
    exchangeWithPeer(c, sp.release(0));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.peerCloses ? 1 : 0);
  }
}

}  // namespace
