/*
 * Exercises an in-memory pipe whose writer and reader work on one object made of fixed-size
 * buffers. The first tests write a known pattern, read it back and watch the size limit, the
 * owner's callbacks, checkpoints, closing and stored errors. The later ones save a pipe with
 * writeState, load it into a second pipe with readState and require both to behave alike, or
 * damage the saved bytes and require the target to stay as it was. A last test runs random steps
 * against a plain string that serves as the model.
 */
#include "rdr/MemIoStream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/Pcg32.h"

namespace {

using rdr::MemIoStream;

// The pipe converts to both stream bases; going through in or out makes each call name the end it
// works on.
rdr::InStream& in(MemIoStream& s) {
  return s;
}
rdr::OutStream& out(MemIoStream& s) {
  return s;
}

// Letters repeat every 26 bytes and seed shifts the start: pattern(3, 7) is "hij". Passing the
// number of bytes written so far as seed continues the alphabet across writes.
std::string pattern(int n, int seed = 0) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += char('a' + (i + seed) % 26);
  return s;
}

void write(MemIoStream& s, const std::string& bytes) {
  out(s).writeBytes(bytes.data(), int(bytes.size()));
}

// Every byte written and not yet read. Reads exactly that many, so the
// stream never runs dry (which would rewind it to its checkpoint).
std::string drain(MemIoStream& s) {
  // length counts all bytes ever written and pos all bytes read, so the difference is what is
  // still unread, however many buffers it spans.
  const int n = out(s).length() - in(s).pos();
  std::string got(n, '\0');
  const void* p = in(s).readBytes(got.data(), n);
  // readBytes may return a pointer into the pipe's own buffer instead of filling got, and only
  // then is a copy needed.
  if (n > 0 && p != got.data()) memcpy(got.data(), p, n);
  return got;
}

// Records what the pipe tells its owner; optionally drains the reader (and
// sets its checkpoint) when told that data is there.
struct RecordingCallback : MemIoStream::Callback {
  void dataAvailable(MemIoStream& s) override {
    dataCalls++;
    if (drainOnData) {
      drained += drain(s);
      // Reading alone isn't enough to make room: bytes after the checkpoint must stay available
      // for a rewind, so the checkpoint has to follow the reader before buffers can be reused.
      in(s).setCheckpoint();
    }
  }
  void spaceFreed(MemIoStream&) override { spaceCalls++; }
  // A recognizable number, so that FlushTellsTheOwner can see that the pipe passes on the owner's
  // answer.
  int unflushedBytes(MemIoStream&) override { return 42; }
  bool writeClosed(MemIoStream&) override {
    closeCalls++;
    // This answer becomes the result of closeWrite, so the tests set it to either value.
    return closeAnswer;
  }
  int dataCalls = 0;
  int spaceCalls = 0;
  int closeCalls = 0;
  bool closeAnswer = false;
  bool drainOnData = false;
  std::string drained;
};

// Runs f and expects an E with exactly this message and type string. An exception of an unrelated
// kind isn't caught here and fails the test by leaving it.
template <typename E, typename F>
void expectThrow(F f, const char* message, const char* type) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (E& e) {
    EXPECT_STREQ(e.message(), message);
    EXPECT_STREQ(e.type(), type);
  }
}

struct LimitCase {
  const char* name;
  int maxBytes;
  int bufSize;
  int fits;  // bytes the writer can get ahead of the reader
};
// The limit is kept in whole buffers, plus one: 33 bytes with 16-byte buffers give ceil(33/16) + 1
// = 4 buffers, so 64 bytes fit. With maxBytes 0 one buffer remains. A bufSize of -1 selects the
// default, 2048 here.
const LimitCase kLimits[] = {
    {"16 x (ceil(32/16) + 1)", 32, 16, 48},
    {"partial last buffer rounds up", 33, 16, 64},
    {"no room beyond one buffer", 0, 16, 16},
    {"default buffer size", 4096, -1, 3 * 2048},
};

TEST(MemIoStream, WriterStopsAtTheLimit) {
  for (const auto& c : kLimits) {
    SCOPED_TRACE(c.name);
    MemIoStream s(nullptr, c.maxBytes, c.bufSize);
    write(s, pattern(c.fits));
    EXPECT_EQ(s.spaceAvailable(), 0);
    expectThrow<rdr::OutStreamFull>([&] { out(s).writeU8(0); }, "MemIoStream: maxBufs exceeded",
                                    "OutStreamFull");
    // The refused byte must leave no trace: the reader still gets exactly what fitted.
    EXPECT_EQ(drain(s), pattern(c.fits));
  }
}

// A write into a full pipe calls dataAvailable before it gives up. If the owner reads and moves
// the checkpoint inside that call, buffers come free and the write goes through; otherwise
// OutStreamFull is thrown.
TEST(MemIoStream, OwnerMayDrainBeforeTheWriterFails) {
  struct Case {
    const char* name;
    bool drain;
    bool throws;
  };
  const Case kCases[] = {{"owner reads nothing", false, true}, {"owner drains", true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingCallback cb;
    cb.drainOnData = c.drain;
    MemIoStream s(&cb, 32, 16);
    // Three buffers of 16 bytes are now full, so the next byte needs a fourth, which the limit
    // forbids.
    write(s, pattern(48));
    bool threw = false;
    try {
      out(s).writeU8('!');
    } catch (rdr::OutStreamFull&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    EXPECT_EQ(cb.dataCalls, 1);
    // Whichever side read the bytes, together they must be the 48 written, followed by the extra
    // byte only if its write succeeded.
    EXPECT_EQ(cb.drained + drain(s), pattern(48) + (c.throws ? "" : "!"));
  }
}

// A buffer goes back to the writer only when the checkpoint has passed its bytes and the reader
// has moved on to the next buffer; having read its last byte doesn't suffice.
TEST(MemIoStream, CheckpointReleasesBufferForTheWriter) {
  RecordingCallback cb;
  MemIoStream s(&cb, 32, 16);
  const std::string first = pattern(48);
  write(s, first);
  char buf[16];
  in(s).readBytes(buf, 16);
  in(s).setCheckpoint();
  EXPECT_EQ(cb.spaceCalls, 0);     // still in the first buffer
  EXPECT_EQ(in(s).readU8(), 'q');  // the 17th byte: the first buffer goes back
  EXPECT_EQ(cb.spaceCalls, 1);
  EXPECT_EQ(s.spaceAvailable(), 16);
  const std::string more = pattern(16, 7);
  write(s, more);  // into the reused buffer
  EXPECT_EQ(s.spaceAvailable(), 0);
  // 17 of the first 48 bytes are read, which leaves 31; with the 16 new ones 47 are drained, and
  // the position ends at 64.
  EXPECT_EQ(drain(s), first.substr(17) + more);
  EXPECT_EQ(in(s).pos(), 64);
  EXPECT_EQ(out(s).length(), 64);
}

// Typed items are stored whole in one buffer, yet may be read back at other boundaries. After 14
// bytes the first buffer has 2 left, so the four-byte item opens the second one and the gap must
// not show up in the data or in the positions.
TEST(MemIoStream, ReadsStraddleBuffersAndRewindToTheCheckpoint) {
  MemIoStream s(nullptr, -1, 16);
  write(s, pattern(14));
  out(s).writeU32(0x01020304);  // does not fit: starts the second buffer
  write(s, pattern(10, 3));
  in(s).skip(12);
  in(s).setCheckpoint();
  // From position 12 this takes m and n from the first buffer and 01 02 from the second, so the
  // value is assembled across the gap.
  EXPECT_EQ(in(s).readU32(), uint32_t('m') << 24 | uint32_t('n') << 16 | 0x0102);
  EXPECT_EQ(in(s).readU16(), 0x0304);
  in(s).skip(3);  // into the second buffer
  EXPECT_EQ(in(s).pos(), 21);
  in(s).rewind();
  EXPECT_EQ(in(s).pos(), 12);
  // The rewind went from the second buffer back into the first, so the same bytes must come out
  // again, this time split differently.
  EXPECT_EQ(in(s).readU16(), uint16_t('m' << 8 | 'n'));
  EXPECT_EQ(in(s).readU32(), 0x01020304u);
  EXPECT_EQ(drain(s), pattern(10, 3));
}

// Four bytes can't fit a 2-byte buffer however much the reader frees, so this is a plain exception
// rather than OutStreamFull.
TEST(MemIoStream, ItemLargerThanABufferIsRefused) {
  MemIoStream s(nullptr, -1, 2);
  expectThrow<plat::Exception>([&] { out(s).writeU32(1); }, "MemIoStream: item exceeds buffer size",
                               "");
}

TEST(MemIoStream, CloseWriteLetsTheReaderDrainThenEnds) {
  struct Case {
    const char* name;
    bool withCallback;
    bool answer;
  };
  const Case kCases[] = {{"no callback", false, true},
                         {"callback says no", true, false},
                         {"callback says yes", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingCallback cb;
    cb.closeAnswer = c.answer;
    MemIoStream s(c.withCallback ? &cb : nullptr, -1, 16);
    write(s, "hello");
    // Without a callback closeWrite returns false; otherwise it returns what writeClosed answered.
    // In both cases the write end is closed.
    EXPECT_EQ(out(s).closeWrite(), c.answer);
    EXPECT_TRUE(s.hasData());
    EXPECT_EQ(cb.closeCalls, c.withCallback ? 1 : 0);
    EXPECT_EQ(cb.dataCalls, c.withCallback ? 1 : 0);
    char buf[5];
    // The string is built from the returned pointer, since buf stays unfilled when the bytes are
    // handed out in place.
    EXPECT_EQ(std::string(static_cast<const char*>(in(s).readBytes(buf, 5)), 5), "hello");
    expectThrow<rdr::EndOfStream>([&] { in(s).readU8(); }, "End of in-memory IO stream",
                                  "EndOfStream");
    expectThrow<rdr::PipeException>([&] { out(s).writeU8(1); }, "Stream closed for writing",
                                    "PipeException");
  }
}

// An error set on the pipe waits behind the unread bytes. The reader first gets "ab" and then a
// copy of the error: a system error keeps its class and number, while other kinds arrive as
// plat::Exception with message and type string preserved.
TEST(MemIoStream, StoredErrorReachesTheReaderAfterTheData) {
  struct Case {
    const char* name;
    std::function<void(MemIoStream&)> store;
    const char* message;
    const char* type;
    int err;  // -1: not a SystemException
  };
  const Case kCases[] = {
      {"system error keeps its number",
       [](MemIoStream& s) { s.setError(plat::SystemException("recv", ECONNRESET)); },
       "recv: Connection reset by peer (104)", "System-104", ECONNRESET},
      {"typed error becomes a plain exception",
       [](MemIoStream& s) { s.setError(rdr::EndOfStream("peer went away")); }, "peer went away",
       "EndOfStream", -1},
      {"untyped error", [](MemIoStream& s) { s.setError(plat::Exception("broken")); }, "broken", "",
       -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemIoStream s(nullptr, -1, 16);
    write(s, "ab");
    c.store(s);
    EXPECT_EQ(in(s).readU16(), uint16_t('a' << 8 | 'b'));
    for (int attempt = 0; attempt < 2; attempt++) {  // every later read fails the same way
      try {
        in(s).readU8();
        ADD_FAILURE() << "no exception";
      } catch (plat::SystemException& e) {
        // The handlers for derived classes come before the one for plat::Exception, which would
        // otherwise catch everything and hide the kind that was thrown.
        EXPECT_EQ(e.errorNumber(), c.err);
        EXPECT_STREQ(e.message(), c.message);
      } catch (rdr::EndOfStream&) {
        ADD_FAILURE() << "the copy must not keep the stream kind";
      } catch (plat::Exception& e) {
        // A system error that lost its class would arrive here, and its err, which isn't -1, makes
        // the check fail.
        EXPECT_EQ(c.err, -1);
        EXPECT_STREQ(e.message(), c.message);
        EXPECT_STREQ(e.type(), c.type);
      }
    }
  }
}

// A flush reports data only if there is some to read and space only if some is left. In the last
// case maxBytes 0 allows a single buffer and 16 bytes fill it, so spaceFreed isn't called.
TEST(MemIoStream, FlushTellsTheOwner) {
  struct Case {
    const char* name;
    std::string data;
    int maxBytes;
    int dataCalls;
    int spaceCalls;
  };
  const Case kCases[] = {
      {"nothing written", "", -1, 0, 1},
      {"data written", "xy", -1, 1, 1},
      {"full at the limit", pattern(16), 0, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingCallback cb;
    MemIoStream s(&cb, c.maxBytes, 16);
    write(s, c.data);
    out(s).flush();
    EXPECT_EQ(cb.dataCalls, c.dataCalls);
    EXPECT_EQ(cb.spaceCalls, c.spaceCalls);
    EXPECT_EQ(s.unflushedBytes(), 42);
  }
}

// --- state transfer ---

// A pipe brought into some state by a sequence of steps.
struct StateCase {
  const char* name;
  int bufSize;
  int maxBytes;
  std::function<void(MemIoStream&)> build;
};
// With 16-byte buffers and a limit of 48 bytes these pipes have ceil(48/16) + 1 = 4 buffers, or 64
// bytes, and each build has to stay within that.
const StateCase kStates[] = {
    {"empty", 16, 48, [](MemIoStream&) {}},
    {"full buffers, nothing read", 16, 48, [](MemIoStream& s) { write(s, pattern(40)); }},
    {"partly filled buffer before the writer", 16, 48,
     [](MemIoStream& s) {
       write(s, pattern(14));
       out(s).writeU32(0xA1B2C3D4);  // leaves 2 bytes of the first buffer unused
       write(s, pattern(20, 5));
     }},
    {"reader past a checkpoint in a later buffer", 16, 48,
     [](MemIoStream& s) {
       write(s, pattern(14));
       // Eight bytes don't fit the 2 left, so they start the second buffer. The reader ends at 5 +
       // 20 = 25, eleven bytes into that buffer, while the checkpoint stays in the first one.
       out(s).writeU64(0x1122334455667788);
       write(s, pattern(30, 2));
       in(s).skip(5);
       in(s).setCheckpoint();
       in(s).skip(20);
     }},
    {"buffers reused after release", 16, 48,
     [](MemIoStream& s) {
       write(s, pattern(40));
       in(s).skip(33);
       in(s).setCheckpoint();
       // Only 64 - 40 = 24 bytes were free before the checkpoint, so these 30 fit only because the
       // two buffers already read are used again.
       write(s, pattern(30, 9));
     }},
    {"reader in the write buffer", 16, 48,
     [](MemIoStream& s) {
       write(s, pattern(20));
       // Two bytes into the second buffer, which the writer is still filling, so reader and writer
       // share it.
       in(s).skip(18);
     }},
    {"closed with unread bytes", 16, 48,
     [](MemIoStream& s) {
       write(s, pattern(21));
       in(s).skip(3);
       out(s).closeWrite();
     }},
    {"default buffer size", -1, 8192, [](MemIoStream& s) { write(s, pattern(5000)); }},
};

std::string stateOf(MemIoStream& s) {
  rdr::MemOutStream mem;
  s.writeState(mem);
  return std::string(mem.data(), mem.length());
}

void readStateFrom(MemIoStream& s, const std::string& state) {
  rdr::MemInStream mem(state.data(), int(state.size()));
  s.readState(mem);
}

// Reads everything and ends in the same condition.
std::string drainToEnd(MemIoStream& s) {
  std::string got = drain(s);
  try {
    // Straight to the refill: check() would rewind when nothing comes.
    EXPECT_FALSE(in(s).overrun(1));
    // The marker makes one string comparison cover both the bytes and whether the pipe is still
    // open.
    got += "<open>";
  } catch (rdr::EndOfStream&) {
    got += "<end>";
  }
  return got;
}

TEST(MemIoStream, StateTransferKeepsPositionsDataAndCheckpoint) {
  for (const auto& c : kStates) {
    SCOPED_TRACE(c.name);
    MemIoStream a(nullptr, c.maxBytes, c.bufSize);
    c.build(a);
    // b starts with maxBytes -1, so the equal spaceAvailable below shows that the limit comes with
    // the state. The buffer size doesn't, and has to match from the start.
    MemIoStream b(nullptr, -1, c.bufSize);
    readStateFrom(b, stateOf(a));
    EXPECT_EQ(in(b).pos(), in(a).pos());
    EXPECT_EQ(out(b).length(), out(a).length());
    EXPECT_EQ(b.spaceAvailable(), a.spaceAvailable());
    EXPECT_EQ(b.hasData(), a.hasData());
    EXPECT_EQ(b.isClosed(), a.isClosed());
    // Back to the checkpoint, then everything from there.
    in(a).rewind();
    in(b).rewind();
    EXPECT_EQ(in(b).pos(), in(a).pos());
    EXPECT_EQ(drainToEnd(b), drainToEnd(a));
    if (!a.isClosed()) {  // both go on the same way
      in(a).setCheckpoint();
      in(b).setCheckpoint();
      // Filling both to the limit shows that the loaded pipe can also go on allocating and reusing
      // buffers like its source.
      const std::string more = pattern(a.spaceAvailable(), 11);
      write(a, more);
      write(b, more);
      EXPECT_EQ(drainToEnd(b), drainToEnd(a));
      EXPECT_EQ(out(b).length(), out(a).length());
    }
  }
}

// Offsets of the fixed fields of a state: maxBufs, isIdx, writeIdx, closed,
// count, then per buffer a length and its bytes, then the offsets.
struct StateLayout {
  std::vector<size_t> lengthAt;  // offset of each buffer's length field
  size_t readPtrAt;              // then readEnd, checkpoint, checkpointPos, rewindable, write
};
// Finds the variable offsets by walking the buffers. Three 4-byte fields and the closed byte put
// count at 13 and the first length at 17; each buffer then takes 4 bytes plus its length. It does
// no bounds checks, so pass it only states from writeState.
StateLayout layoutOf(const std::string& state) {
  auto u32 = [&](size_t at) {
    // The step through uint8_t keeps bytes from 0x80 up from being sign-extended into the higher
    // bits.
    return uint32_t(uint8_t(state[at])) << 24 | uint32_t(uint8_t(state[at + 1])) << 16 |
           uint32_t(uint8_t(state[at + 2])) << 8 | uint32_t(uint8_t(state[at + 3]));
  };
  StateLayout l;
  uint32_t count = u32(13);
  size_t at = 17;
  for (uint32_t i = 0; i < count; i++) {
    l.lengthAt.push_back(at);
    at += 4 + u32(at);
  }
  l.readPtrAt = at;
  return l;
}

// Overwrites four bytes in place, high byte first as the state stores them; at + 3 must lie inside
// the string.
void putU32(std::string& state, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    state[at + i] = char(v >> (24 - 8 * i));
}

TEST(MemIoStream, CorruptStateIsRefusedAndChangesNothing) {
  // Source: buffers of 16 bytes; buffer 0 holds 14, buffer 1 is the write
  // buffer with 12 bytes, the reader is at 3 in buffer 1, the checkpoint at
  // 5 in buffer 0.
  MemIoStream src(nullptr, 100, 16);
  write(src, pattern(14));
  out(src).writeU32(0x01020304);
  write(src, pattern(8));
  in(src).skip(5);
  in(src).setCheckpoint();
  in(src).skip(12);
  const std::string good = stateOf(src);
  const StateLayout l = layoutOf(good);
  ASSERT_EQ(l.lengthAt.size(), 2u);
  // From here the fields are at +0 pointer, +4 end, +8 checkpoint, +12 checkpointPos, +16 the
  // one-byte rewindable flag, +17 write pointer and +21 write end.
  const size_t rd = l.readPtrAt;

  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
  };
  // Many values lie just outside what is allowed: 17 for a 16-byte buffer, 13 where the write
  // buffer holds 12 bytes, 15 where buffer 0 holds 14. The second maxBufs times 16 is 2^31, one
  // more than an int can count.
  const Case kCases[] = {
      {"maxBufs 0", 0, 0},
      {"maxBufs beyond what a position can count", 0, 0x80000000u / 16},
      {"maxBufs negative", 0, 0xFFFFFFFFu},
      {"reader past the writer", 4, 2},
      {"writer beyond the buffers", 8, 2},
      {"writer negative", 8, 0x80000000u},
      {"count below writer + 1", 13, 1},
      {"count huge", 13, 0x7FFFFFFFu},
      {"buffer longer than a buffer", l.lengthAt[0], 17},
      {"buffer length negative", l.lengthAt[0], 0xFFFFFFF0u},
      {"reader ptr past the valid bytes", rd, 13},
      {"reader end before ptr", rd + 4, 2},
      {"reader end past the valid bytes", rd + 4, 13},
      {"checkpoint past buffer 0's bytes", rd + 8, 15},
      {"write ptr not at its bytes", rd + 17, 11},
      {"write end before write ptr", rd + 21, 11},
      {"write end past the buffer", rd + 21, 17},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so exactly one field is wrong and the refusal can be
    // traced to it.
    std::string bad = good;
    putU32(bad, c.at, c.value);
    MemIoStream dst(nullptr, -1, 16);
    // Data already in the target reveals a load that changes the pipe before it has checked the
    // whole state.
    write(dst, "keep");
    expectThrow<plat::Exception>([&] { readStateFrom(dst, bad); }, "MemIoStream: bad state", "");
    EXPECT_EQ(in(dst).pos(), 0);
    EXPECT_EQ(out(dst).length(), 4);
    EXPECT_EQ(drainToEnd(dst), "keep<open>");
  }
}

// Both offsets are valid by themselves, as buffer 0 holds 10 bytes. Only their order is wrong: a
// rewind would move the reader forward.
TEST(MemIoStream, CheckpointAfterReaderInTheSameBufferIsRefused) {
  MemIoStream src(nullptr, -1, 16);
  write(src, pattern(10));
  in(src).skip(4);
  std::string bad = stateOf(src);
  const StateLayout l = layoutOf(bad);
  putU32(bad, l.readPtrAt + 8, 5);  // checkpoint 5, reader 4, both in buffer 0
  MemIoStream dst(nullptr, -1, 16);
  expectThrow<plat::Exception>([&] { readStateFrom(dst, bad); }, "MemIoStream: bad state", "");
}

TEST(MemIoStream, TruncatedStateEndsTheInputAndChangesNothing) {
  MemIoStream src(nullptr, -1, 16);
  write(src, pattern(30));
  in(src).skip(7);
  const std::string good = stateOf(src);
  // Tries every proper prefix, from nothing to one byte short, so the input ends once inside or
  // before each field.
  for (size_t n = 0; n < good.size(); n++) {
    SCOPED_TRACE(n);
    MemIoStream dst(nullptr, -1, 16);
    write(dst, "keep");
    EXPECT_THROW(readStateFrom(dst, good.substr(0, n)), rdr::EndOfStream);
    EXPECT_EQ(drainToEnd(dst), "keep<open>");
  }
}

// Buffers without bytes cost no buffer-sized allocation and are skipped.
TEST(MemIoStream, StateWithEmptyBuffersReadsThrough) {
  rdr::MemOutStream mem;
  mem.writeU32(1000);  // maxBufs
  mem.writeU32(0);     // isIdx
  mem.writeU32(999);   // writeIdx
  mem.writeU8(0);
  // Allocating 65536 bytes for each of the 1000 buffers would take about 65 MB for a state that
  // carries three bytes of data.
  mem.writeU32(1000);  // buffers
  for (int i = 0; i < 999; i++)
    mem.writeU32(0);
  mem.writeU32(3);
  mem.writeBytes("abc", 3);
  const uint32_t kOffsets[] = {0, 0, 0, 0};  // reader ptr, end, checkpoint, checkpointPos
  for (uint32_t v : kOffsets)
    mem.writeU32(v);
  mem.writeU8(1);
  mem.writeU32(3);  // write ptr
  mem.writeU32(1 << 16);
  MemIoStream s(nullptr, -1, 1 << 16);
  readStateFrom(s, std::string(mem.data(), mem.length()));
  EXPECT_EQ(out(s).length(), 3);
  // All 1000 buffers allowed are in use, so the only room is the rest of the write buffer.
  EXPECT_EQ(s.spaceAvailable(), (1 << 16) - 3);
  EXPECT_EQ(drainToEnd(s), "abc<open>");
  EXPECT_EQ(in(s).pos(), 3);
  in(s).setCheckpoint();  // releases the empty buffers
  // Far more than the 65533 bytes left before the checkpoint moved, so this works only with the
  // released buffers.
  write(s, pattern(3 * (1 << 16)));
  EXPECT_EQ(drain(s), pattern(3 * (1 << 16)));
}

TEST(MemIoStream, StateOfAnotherBufferSizeIsRefused) {
  MemIoStream src(nullptr, -1, 32);
  // The state has no field for the buffer size; here the mismatch shows as a first buffer of 32
  // bytes, too long for the target's 16.
  write(src, pattern(40));
  MemIoStream dst(nullptr, -1, 16);
  expectThrow<plat::Exception>([&] { readStateFrom(dst, stateOf(src)); }, "MemIoStream: bad state",
                               "");
}

// Random interleaving of writes, reads, checkpoints, rewinds and transfers
// against a plain string model.
TEST(MemIoStream, RandomUseMatchesAModel) {
  rdr::Pcg32 rng;
  // A fixed seed makes every run take the same steps, so a failing round can be repeated.
  rng.seed(12345, 1);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    const int bufSize = 1 + int(rng.next() % 24);
    auto s = std::make_unique<MemIoStream>(nullptr, int(rng.next() % 200), bufSize);
    std::string written;    // every byte written
    size_t checkpoint = 0;  // model positions
    size_t readPos = 0;
    for (int step = 0; step < 300; step++) {
      switch (rng.next() % 6) {
        case 0:
        case 1: {
          std::string chunk = pattern(int(rng.next() % 40), int(written.size()));
          int room = s->spaceAvailable();
          // Cutting the chunk to the free space keeps OutStreamFull out of this test; with no room
          // the write is empty.
          if (int(chunk.size()) > room) chunk.resize(room);
          write(*s, chunk);
          written += chunk;
          break;
        }
        case 2: {
          int n = int(rng.next() % 30);
          std::string got;
          bool ranDry = false;
          while (int(got.size()) < n && !ranDry) {
            // check(false, 1) returns false on an empty pipe instead of throwing, but has then
            // already rewound the reader.
            if (in(*s).check(false, 1))
              got += char(in(*s).readU8());
            else
              ranDry = true;
          }
          ASSERT_EQ(got, written.substr(readPos, got.size()));
          // With the checkpoint at 10, the reader at 14 and 3 bytes unread, asking for 5 yields 3
          // correct bytes and then puts the position back to 10.
          readPos = ranDry ? checkpoint : readPos + got.size();  // running dry rewinds
          break;
        }
        case 3:
          in(*s).setCheckpoint();
          checkpoint = readPos;
          break;
        case 4:
          in(*s).rewind();
          readPos = checkpoint;
          break;
        case 5: {
          auto t = std::make_unique<MemIoStream>(nullptr, -1, bufSize);
          readStateFrom(*t, stateOf(*s));
          // The source is dropped, so all later steps depend on what the transfer preserved, and
          // errors add up over repeated transfers.
          s = std::move(t);
          break;
        }
      }
      ASSERT_EQ(in(*s).pos(), int(readPos));
      ASSERT_EQ(out(*s).length(), int(written.size()));
    }
    EXPECT_EQ(drain(*s), written.substr(readPos));
  }
}

}  // namespace
