/*
 * Checks rdr::ZstdOutStream by reading its output back with the zstd library. The tests mostly
 * write through the stream into a MemOutStream and hand the bytes that arrived there to a
 * Decompressor. That helper keeps its state between calls, so it shows both the recovered data and
 * whether a flush left the frame open or ended it. Further tests cover level changes, discarding,
 * error messages, compression strength and the zstd command line program.
 */
#include "rdr/ZstdOutStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "CompressTestUtil.h"
#include "Skip.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/MemOutStream.h"

namespace {

using rdr_test::screenLikeBytes;

// zstd's own streaming decompressor, fed piece by piece as a peer would be.
class Decompressor {
 public:
  // One decompression context, owned here, serves every feed(). It is initialised just once, so
  // later bytes can continue a frame that earlier bytes began.
  Decompressor() : ds_(ZSTD_createDStream()) { ZSTD_initDStream(ds_); }
  ~Decompressor() { ZSTD_freeDStream(ds_); }

  // Everything the bytes decompress to. frameEnded tells whether the last
  // call finished a frame.
  std::string feed(const std::string& in) {
    // Loops because one call may stop with output still to deliver. On an error the test is marked
    // failed and whatever was decompressed so far is returned.
    std::string out;
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      char buf[4096];
      ZSTD_outBuffer output{buf, sizeof buf, 0};
      size_t rc = ZSTD_decompressStream(ds_, &output, &input);
      if (ZSTD_isError(rc)) {
        ADD_FAILURE() << "ZSTD_decompressStream: " << ZSTD_getErrorName(rc);
        break;
      }
      out.append(buf, output.pos);
      // zstd returns 0 once a frame is completely decoded and delivered, otherwise a hint of how
      // much input it wants next.
      frameEnded = rc == 0;
      // Used-up input alone is not enough to stop: a full output buffer may mean that the context
      // still holds decompressed bytes, so another round is needed.
      if (input.pos == input.size && output.pos < output.size) break;
    }
    return out;
  }

  bool frameEnded = false;

 private:
  ZSTD_DStream* ds_;
};

// Returns what was added to mem since the last call and moves from to the end, so that each
// compressed byte is fed to the decompressor once.
std::string taken(rdr::MemOutStream& mem, size_t& from) {
  std::string s(mem.data() + from, mem.length() - from);
  from = mem.length();
  return s;
}

struct RoundTripCase {
  const char* name;
  int level;
  int bufSize;
  std::vector<int> updates;  // bytes per update, each ended by flushBlock(false)
};
// The third row has updates of 1000 and 5000 bytes against a buffer size of 64, so a single write
// is much larger than the buffer.
const RoundTripCase kRoundTrips[] = {
    {"ZRLE2 32-bit level", -3, 0, {5000, 70000, 1, 300}},
    {"ZRLE2 16-bit level", 7, 0, {40000, 16384, 16385}},
    {"level 1, small buffer", 1, 64, {1000, 3, 5000}},
    {"strongest level", 19, 0, {30000}},
};

// After every block flush, what reached the stream below decompresses to
// every byte written so far, and the frame stays open.
TEST(ZstdOutStream, FlushedBlocksDecompressToEverythingWritten) {
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream mem;
    rdr::ZstdOutStream z(&mem, c.bufSize, c.level);
    Decompressor d;
    std::string written, got;
    size_t from = 0;
    for (size_t i = 0; i < c.updates.size(); i++) {
      std::string data = screenLikeBytes(c.updates[i], i);
      z.writeBytes(data.data(), int(data.size()));
      written += data;
      // length() counts the bytes before compression, not those sent to mem.
      EXPECT_EQ(z.length(), int(written.size()));
      EXPECT_TRUE(z.flushBlock(false));
      got += d.feed(taken(mem, from));
      EXPECT_EQ(got, written);
      EXPECT_FALSE(d.frameEnded);
    }
    EXPECT_TRUE(z.flushBlock(true));
    // No data is left to recover, but the bytes that end the frame must be fed before the
    // decompressor can report it finished.
    d.feed(taken(mem, from));
    EXPECT_TRUE(d.frameEnded);
  }
}

TEST(ZstdOutStream, SecondBlockFlushWithoutDataKeepsTheFrameOpen) {
  rdr::MemOutStream mem;
  rdr::ZstdOutStream z(&mem, 0, 3);
  z.writeBytes("abcdef", 6);
  EXPECT_TRUE(z.flushBlock(false));
  // The length after the first flush is the reference: a flush with nothing new to send must not
  // add even an empty block.
  const int after = mem.length();
  EXPECT_TRUE(z.flushBlock(false));
  EXPECT_EQ(mem.length(), after);
  Decompressor d;
  EXPECT_EQ(d.feed(std::string(mem.data(), mem.length())), "abcdef");
  EXPECT_FALSE(d.frameEnded);
}

// With no frame begun, finish() returns false whether or not it is asked to end one, and a
// following flush() leaves mem empty too.
TEST(ZstdOutStream, FinishWithoutAFrameWritesNothing) {
  const bool kEndFrame[] = {false, true};
  for (bool endFrame : kEndFrame) {
    SCOPED_TRACE(endFrame);
    rdr::MemOutStream mem;
    rdr::ZstdOutStream z(&mem, 0, 3);
    EXPECT_FALSE(z.finish(endFrame));
    z.flush();
    EXPECT_EQ(mem.length(), 0);
  }
}

// Reads four bytes, lowest first: 28 B5 2F FD gives 0xFD2FB528. The unsigned bytes prevent sign
// extension, and the cast on the top byte keeps its shift out of the sign bit of int.
uint32_t le32(const char* p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// Setting a different level must end the open frame at once, while setting the current level must
// write nothing. One decompressor reads both parts in order, since in the same-level case the
// second part continues the first frame and cannot be read alone.
TEST(ZstdOutStream, NewLevelEndsTheFrame) {
  struct Case {
    const char* name;
    int newLevel;
    bool frameEnds;
  };
  const Case kCases[] = {{"same level", 3, false}, {"new level", -3, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream mem;
    rdr::ZstdOutStream z(&mem, 0, 3);
    std::string first = screenLikeBytes(2000, 1);
    z.writeBytes(first.data(), int(first.size()));
    z.flushBlock(false);
    const int before = mem.length();
    z.setLevel(c.newLevel);
    EXPECT_EQ(z.getLevel(), c.newLevel);
    // Measured before any further write or flush, so the added bytes can only come from setLevel()
    // itself.
    EXPECT_EQ(int(mem.length()) > before, c.frameEnds);
    Decompressor d;
    EXPECT_EQ(d.feed(std::string(mem.data(), mem.length())), first);
    EXPECT_EQ(d.frameEnded, c.frameEnds);
    const int next = mem.length();
    std::string second = screenLikeBytes(2000, 2);
    z.writeBytes(second.data(), int(second.size()));
    z.flushBlock(false);
    // A new frame begins with the magic number.
    EXPECT_EQ(le32(mem.data() + next) == ZSTD_MAGICNUMBER, c.frameEnds);
    EXPECT_EQ(d.feed(std::string(mem.data() + next, mem.length() - next)), second);
  }
}

// With no frame open there is nothing to end, so setLevel() writes nothing, and the data that
// follows forms one complete frame.
TEST(ZstdOutStream, NewLevelWithoutAFrameAppliesToTheNextOne) {
  rdr::MemOutStream mem;
  rdr::ZstdOutStream z(&mem, 0, 3);
  z.setLevel(5);
  EXPECT_EQ(mem.length(), 0);
  z.writeBytes("data", 4);
  z.flushBlock(true);
  Decompressor d;
  EXPECT_EQ(d.feed(std::string(mem.data(), mem.length())), "data");
  EXPECT_TRUE(d.frameEnded);
}

TEST(ZstdOutStream, DiscardStartsAFrameAFreshPeerCanRead) {
  rdr::MemOutStream mem;
  rdr::ZstdOutStream z(&mem, 0, 3);
  z.writeBytes("first part", 10);
  z.flushBlock(false);
  z.writeBytes("dropped", 7);
  z.discard();
  // Discarded bytes still count: 10 for the first part plus 7 dropped.
  EXPECT_EQ(z.length(), 17);
  const int restart = mem.length();
  z.writeBytes("second", 6);
  z.flushBlock(false);
  // This decompressor never sees the bytes before restart, so it succeeds only if the stream began
  // a new frame that refers to nothing earlier. The exact match also shows that the dropped text
  // did not slip in.
  Decompressor fresh;
  EXPECT_EQ(fresh.feed(std::string(mem.data() + restart, mem.length() - restart)), "second");
}

// Negative levels normally store literals raw; the stream always compresses
// them, so skewed bytes without repeats still shrink.
TEST(ZstdOutStream, LiteralsAreCompressedAtNegativeLevels) {
  // A fixed seed gives the same bytes on each run. Of the 22 letters to draw from 8 are e, which
  // makes the data skewed, and the XOR with 0x20 switches the case of about one letter in seven.
  rdr::Pcg32 rng;
  rng.seed(5, 5);
  std::string data;
  for (int i = 0; i < 60000; i++) {
    uint32_t r = rng.next();
    data += char("eeeeeeeetttaaoinshrdlu"[r % 22] ^ ((r >> 8) % 7 == 0 ? 0x20 : 0));
  }
  rdr::MemOutStream mem;
  rdr::ZstdOutStream z(&mem, 0, -3);
  z.writeBytes(data.data(), int(data.size()));
  z.flushBlock(true);
  // Sized for the worst compressed result, which is larger than the data, so the same string can
  // later receive the decompressed bytes.
  std::string plain(ZSTD_compressBound(data.size()), '\0');
  size_t plainSize = ZSTD_compress(plain.data(), plain.size(), data.data(), data.size(), -3);
  ASSERT_FALSE(ZSTD_isError(plainSize));
  // The library's one-shot result at the same level is the yardstick: if it took 40000 bytes, the
  // stream would have to stay below 30000.
  EXPECT_LT(mem.length(), int(plainSize) * 3 / 4);
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), mem.data(), mem.length()), data.size());
  EXPECT_EQ(plain.substr(0, data.size()), data);
}

TEST(ZstdOutStream, LargeItemsAreCopiedInPiecesButOverrunRefusesThem) {
  rdr::MemOutStream mem;
  rdr::ZstdOutStream z(&mem, 16384, 3);
  std::string data = screenLikeBytes(20000, 9);
  z.writeBytes(data.data(), int(data.size()));
  z.flush();
  Decompressor d;
  EXPECT_EQ(d.feed(std::string(mem.data(), mem.length())), data);
  try {
    // writeBytes() may split 20000 bytes over a 16384 byte buffer, but overrun() is asked for one
    // item in a single piece, which can never fit.
    z.overrun(20000, 1);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "ZstdOutStream overrun: max itemSize exceeded");
  }
}

// Each case must throw a plat::Exception with exactly the given text; returning normally counts as
// a failure.
TEST(ZstdOutStream, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* message;
  };
  const Case kCases[] = {
      {"compress without underlying stream",
       [] {
         rdr::ZstdOutStream z(nullptr, 0, 3);
         z.writeU8(1);
         z.compress();
       },
       "ZstdOutStream: no underlying stream"},
      {"finish without underlying stream",
       [] {
         rdr::ZstdOutStream z(nullptr, 0, 3);
         // No frame has been started here, yet finish() must throw and not just return false as it
         // does above a real stream.
         z.finish(false);
       },
       "ZstdOutStream: no underlying stream"},
      {"nested zstd stream with a tiny buffer",
       [] {
         rdr::MemOutStream mem;
         // The outer stream needs more room in one piece than the 8 byte buffer of the inner one
         // can offer, so the error comes from the inner stream.
         rdr::ZstdOutStream inner(&mem, 8, 3);
         rdr::ZstdOutStream outer(&inner, 0, 3);
         outer.writeU8(1);
         outer.flush();
       },
       "ZstdOutStream overrun: max itemSize exceeded"},
      {"stream below full",
       [] {
         char buf[64];
         // The compressed form of 5000 bytes has to exceed these 64 bytes for the error of the
         // lower stream to come through.
         rdr::FixedMemOutStream small(buf, sizeof buf);
         rdr::ZstdOutStream z(&small, 0, 1);
         std::string data = screenLikeBytes(5000, 1);
         z.writeBytes(data.data(), int(data.size()));
         z.flush();
       },
       "OutStream full"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
    }
  }
}

TEST(ZstdOutStream, LevelBoundsAreTheLibrarys) {
  EXPECT_EQ(rdr::ZstdOutStream::minLevel(), ZSTD_minCLevel());
  EXPECT_EQ(rdr::ZstdOutStream::maxLevel(), ZSTD_maxCLevel());
}

TEST(ZstdOutStream, LayeringFollowsTheStreamBelow) {
  rdr::MemOutStream mem(256, 1000);
  rdr::ZstdOutStream z(&mem, 0, 3);
  EXPECT_EQ(z.innermost(), &mem);
  // The space reported is half of what the stream below has, so it changes with that stream.
  EXPECT_EQ(z.spaceAvailable(), mem.spaceAvailable() / 2);
  EXPECT_FALSE(z.closeWrite());
}

TEST(ZstdOutStream, CommandLineZstdDecompressesTheOutput) {
  if (!rdr_test::haveProgram("zstd")) ZEL_SKIP_MISSING() << "zstd program not installed";
  rdr::MemOutStream mem;
  rdr::ZstdOutStream z(&mem, 0, -3);
  std::string data = screenLikeBytes(100000, 3);
  z.writeBytes(data.data(), 50000);
  // The first flush leaves the frame open and the last one ends it, because the program reports an
  // error for input that stops inside a frame.
  z.flushBlock(false);
  z.writeBytes(data.data() + 50000, 50000);
  z.flushBlock(true);
  std::string out;
  ASSERT_TRUE(rdr_test::runFilter("zstd -d -c", std::string(mem.data(), mem.length()), out));
  EXPECT_EQ(out, data);
}

}  // namespace
