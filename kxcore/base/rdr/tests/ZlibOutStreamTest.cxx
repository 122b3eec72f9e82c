/*
 * Compresses data through a ZlibOutStream into memory and lets zlib's own inflater, or Python's,
 * judge the result. The main test flushes after each step and expects everything written so far to
 * be recoverable from the bytes that have reached the stream below. Others look at the header
 * bytes, at the history kept when the stream below is exchanged, at the restart after a discard,
 * and at the messages of failures. Flush kind 2 finishes the compressed stream; the other kinds
 * used here leave it open for more data.
 */
#include "rdr/ZlibOutStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "CompressTestUtil.h"
#include "Skip.h"
#include "rdr/FixedMemOutStream.h"
#include "rdr/MemOutStream.h"

namespace {

using rdr_test::screenLikeBytes;

// zlib's own inflater, fed piece by piece as a peer would be.
class Inflater {
 public:
  explicit Inflater(bool raw) { EXPECT_EQ(inflateInit2(&zs_, raw ? -15 : 15), Z_OK); }
  ~Inflater() { inflateEnd(&zs_); }

  // Everything the bytes decompress to; sets ended at the stream's end.
  std::string feed(const std::string& in) {
    std::string out;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = unsigned(in.size());
    // Stops at the stream's end even when input is left, as nothing after it belongs to this
    // stream.
    while (zs_.avail_in > 0 && !ended) {
      char buf[4096];
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      int rc = inflate(&zs_, Z_SYNC_FLUSH);
      out.append(buf, sizeof buf - zs_.avail_out);
      if (rc == Z_STREAM_END) {
        // Z_BUF_ERROR only says that no progress was possible with the input and room at hand;
        // zlib can go on after it.
        ended = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        ADD_FAILURE() << "inflate: " << rc;
        break;
      }
    }
    return out;
  }

  bool ended = false;

 private:
  // Zeroed, because inflateInit2() reads the allocator and input fields; null allocators select
  // zlib's defaults.
  z_stream zs_{};
};

// Returns only the bytes added since the last call and moves from up to the new end, so that the
// inflater gets each byte once.
std::string taken(rdr::MemOutStream& mem, size_t& from) {
  std::string s(mem.data() + from, mem.length() - from);
  from = mem.length();
  return s;
}

// One step of a test: write so many bytes, then flush this way.
struct Step {
  int bytes;
  int flush;  // -1 none, -2 flush(), else flush(kind)
};
struct RoundTripCase {
  const char* name;
  bool raw;
  int level;
  int bufSize;
  std::vector<Step> steps;
};
// A step of {0, -2} flushes without new data, right after another flush. Kind 2 stands only in
// last steps, as no data may follow it.
const RoundTripCase kRoundTrips[] = {
    {"one sync flush", false, -1, 0, {{5000, -2}}},
    {"raw, several flushes", true, -1, 0, {{100, 0}, {70000, -2}, {1, 0}, {0, -2}}},
    {"level 1, full flush", false, 1, 0, {{40000, 1}, {300, 0}}},
    {"level 9, small buffer", false, 9, 64, {{1000, 0}, {3, 1}, {5000, 0}}},
    {"stored (level 0)", false, 0, 0, {{20000, 0}}},
    {"finish", false, 6, 0, {{33000, 2}}},
    {"raw finish", true, 6, 0, {{10, 0}, {1000, 2}}},
};

// After every flush, what reached the stream below decompresses to every
// byte written so far.
TEST(ZlibOutStream, FlushedOutputInflatesToEverythingWritten) {
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream mem;
    rdr::ZlibOutStream z(&mem, c.bufSize, c.level, c.raw);
    // One inflater serves all steps of a case, so each flushed piece must continue the same
    // compressed stream rather than begin a new one.
    Inflater inflater(c.raw);
    std::string written, inflated;
    size_t taken_ = 0;
    for (size_t i = 0; i < c.steps.size(); i++) {
      std::string data = screenLikeBytes(c.steps[i].bytes, i);
      z.writeBytes(data.data(), int(data.size()));
      written += data;
      EXPECT_EQ(z.length(), int(written.size()));
      if (c.steps[i].flush == -2)
        z.flush();
      else
        z.flush(c.steps[i].flush);
      inflated += inflater.feed(taken(mem, taken_));
      EXPECT_EQ(inflated, written);
      // The end marker may appear only after a finishing flush; a plain flush that ended the
      // stream would cut off later steps.
      EXPECT_EQ(inflater.ended, c.steps[i].flush == 2);
    }
  }
}

TEST(ZlibOutStream, RepeatedFlushAddsNothing) {
  const int kKinds[] = {-2, 0, 1};
  for (int kind : kKinds) {
    SCOPED_TRACE(kind);
    rdr::MemOutStream mem;
    rdr::ZlibOutStream z(&mem, 0, -1, false);
    z.writeBytes("abc", 3);
    kind == -2 ? z.flush() : z.flush(kind);
    const int after = mem.length();
    // Without this check a flush that never writes would pass the comparison below.
    EXPECT_GT(after, 0);
    kind == -2 ? z.flush() : z.flush(kind);
    EXPECT_EQ(mem.length(), after);
  }
}

TEST(ZlibOutStream, FlushBeforeAnyDataWritesNothing) {
  rdr::MemOutStream mem;
  rdr::ZlibOutStream z(&mem, 0, -1, false);
  z.flush();
  // Not even the two header bytes may appear before there is data.
  EXPECT_EQ(mem.length(), 0);
}

// The header says deflate with a 32 KiB window, and the level's class.
TEST(ZlibOutStream, ZlibHeaderShowsWindowAndLevel) {
  struct Case {
    int level;
    uint8_t flg;
  };
  // The top two bits of the second byte hold the level's class: 0 for levels 0 and 1, 2 for level
  // 6 and the default, 3 for level 9. The low bits make the header a multiple of 31: 0x789C is
  // 30876, or 31 * 996.
  const Case kCases[] = {{-1, 0x9C}, {6, 0x9C}, {1, 0x01}, {9, 0xDA}, {0, 0x01}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    rdr::MemOutStream mem;
    rdr::ZlibOutStream z(&mem, 0, c.level, false);
    z.writeBytes("x", 1);
    z.flush(2);
    // Two header bytes and four of checksum are the least there can be, and they keep tail inside
    // the buffer.
    ASSERT_GE(mem.length(), 6);
    EXPECT_EQ(uint8_t(mem.data()[0]), 0x78);
    EXPECT_EQ(uint8_t(mem.data()[1]), c.flg);
    // Adler-32 of "x" after the deflate data.
    const uint8_t* tail = reinterpret_cast<uint8_t*>(mem.data()) + mem.length() - 4;
    // The checksum is stored high byte first. The cast comes before the shift by 24, which could
    // overflow a signed int. For "x", which is 120, both halves are 121, giving 0x00790079.
    uint32_t adler = uint32_t(tail[0]) << 24 | tail[1] << 16 | tail[2] << 8 | tail[3];
    EXPECT_EQ(adler, adler32(1, reinterpret_cast<const Bytef*>("x"), 1));
  }
}

TEST(ZlibOutStream, RawOutputHasNoHeader) {
  rdr::MemOutStream mem;
  rdr::ZlibOutStream z(&mem, 0, -1, true);
  std::string data = screenLikeBytes(3000, 4);
  z.writeBytes(data.data(), int(data.size()));
  z.flush(2);
  std::string out(mem.data(), mem.length());
  z_stream check{};  // a zlib inflater refuses it
  ASSERT_EQ(inflateInit2(&check, 15), Z_OK);
  check.next_in = reinterpret_cast<Bytef*>(out.data());
  check.avail_in = unsigned(out.size());
  char buf[8192];
  check.next_out = reinterpret_cast<Bytef*>(buf);
  check.avail_out = sizeof buf;
  // The inflater takes the first two bytes for a zlib header, and they fail its check.
  EXPECT_EQ(inflate(&check, Z_SYNC_FLUSH), Z_DATA_ERROR);
  inflateEnd(&check);
  Inflater raw(true);
  EXPECT_EQ(raw.feed(out), data);
  EXPECT_TRUE(raw.ended);
}

TEST(ZlibOutStream, HistoryCarriesAcrossUnderlyingStreams) {
  rdr::ZlibOutStream z(nullptr, 0, -1, false);
  Inflater inflater(false);
  std::string written, inflated;
  for (int update = 0; update < 4; update++) {
    // Each pass has its own target, which dies at the end of the pass, so the flush must hand over
    // all output before that.
    rdr::MemOutStream mem;
    z.setUnderlying(&mem);
    std::string data = screenLikeBytes(7000, update % 2);  // repeats compress well
    z.writeBytes(data.data(), int(data.size()));
    z.flush();
    written += data;
    inflated += inflater.feed(std::string(mem.data(), mem.length()));
    EXPECT_EQ(inflated, written);
    if (update == 3) {
      // Update 3 repeats update 1, which lies 14000 bytes back and so within the 32 KiB window.
      // Matches cover up to 258 bytes each, so about 28 of them describe the 7000 bytes.
      EXPECT_LT(mem.length(), 100);  // found in the history
    }
  }
}

TEST(ZlibOutStream, DiscardRestartsWithAFreshStream) {
  rdr::MemOutStream mem;
  rdr::ZlibOutStream z(&mem, 0, -1, false);
  z.writeBytes("first part", 10);
  z.flush();
  z.writeBytes("dropped", 7);
  z.discard();
  // Discarded bytes still count: 10 + 7.
  EXPECT_EQ(z.length(), 17);
  const int restart = mem.length();
  z.writeBytes("second", 6);
  z.flush();
  // It has seen nothing of the first part, so the output after the discard must start with a new
  // header and refer to no earlier data.
  Inflater fresh(false);  // a new peer decompressor
  EXPECT_EQ(fresh.feed(std::string(mem.data() + restart, mem.length() - restart)), "second");
}

TEST(ZlibOutStream, LargeItemsAreCopiedInPiecesButOverrunRefusesThem) {
  rdr::MemOutStream mem;
  rdr::ZlibOutStream z(&mem, 16384, -1, false);
  // 20000 bytes exceed the 16384 of the buffer. writeBytes() may split them, but overrun() is
  // asked for one item in a single piece, which can never fit.
  std::string data = screenLikeBytes(20000, 9);
  z.writeBytes(data.data(), int(data.size()));
  z.flush();
  Inflater inflater(false);
  EXPECT_EQ(inflater.feed(std::string(mem.data(), mem.length())), data);
  try {
    z.overrun(20000, 1);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "ZlibOutStream overrun: max itemSize exceeded");
  }
}

TEST(ZlibOutStream, FailuresNameTheirCause) {
  struct Case {
    const char* name;
    // Builds the stream as well as using it, so that an exception from the constructor, as for
    // level 10, lands in the same try block.
    std::function<void()> run;
    const char* message;
  };
  const Case kCases[] = {
      {"no underlying stream",
       [] {
         rdr::ZlibOutStream z(nullptr, 0, -1, false);
         z.writeU8(1);
         z.flush();
       },
       "ZlibOutStream: no underlying stream"},
      {"level out of range", [] { rdr::ZlibOutStream z(nullptr, 0, 10, false); },
       "ZlibOutStream: deflateInit failed"},
      {"data after finish",
       [] {
         rdr::MemOutStream mem;
         rdr::ZlibOutStream z(&mem, 0, -1, false);
         z.writeU8(1);
         z.flush(2);
         // The stream was finished by the flush before, and deflate takes no input after that.
         z.writeU8(2);
         z.flush();
       },
       "ZlibOutStream: deflate failed"},
      {"nested zlib stream with a tiny buffer",
       [] {
         rdr::MemOutStream mem;
         // The outer stream needs more than 4 bytes in one piece for its output, so the message
         // comes from the inner stream's overrun.
         rdr::ZlibOutStream inner(&mem, 4, -1, false);
         rdr::ZlibOutStream outer(&inner, 0, -1, false);
         outer.writeU8(1);
         outer.flush();
       },
       "ZlibOutStream overrun: max itemSize exceeded"},
      {"stream below full",
       [] {
         char buf[64];
         rdr::FixedMemOutStream small(buf, sizeof buf);
         // Level 0 stores without compressing, so 1000 bytes cannot shrink into the 64 below.
         rdr::ZlibOutStream z(&small, 0, 0, false);
         std::string data = screenLikeBytes(1000, 1);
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

TEST(ZlibOutStream, LayeringFollowsTheStreamBelow) {
  rdr::MemOutStream mem(256, 1000);
  rdr::ZlibOutStream z(&mem, 0, -1, false);
  EXPECT_EQ(z.innermost(), &mem);
  // Each compressing layer reports half the space of the stream below it, so two layers report a
  // quarter.
  EXPECT_EQ(z.spaceAvailable(), mem.spaceAvailable() / 2);
  EXPECT_FALSE(z.closeWrite());
  rdr::ZlibOutStream outer(&z, 0, -1, false);
  EXPECT_EQ(outer.innermost(), &mem);
  EXPECT_EQ(outer.spaceAvailable(), mem.spaceAvailable() / 4);
}

TEST(ZlibOutStream, PythonZlibDecompressesTheOutput) {
  if (!rdr_test::haveProgram("python3")) ZEL_SKIP_MISSING() << "python3 not installed";
  rdr::MemOutStream mem;
  rdr::ZlibOutStream z(&mem, 0, -1, false);
  std::string data = screenLikeBytes(100000, 3);
  z.writeBytes(data.data(), 50000);
  z.flush();
  z.writeBytes(data.data() + 50000, 50000);
  // The finishing flush is required here: zlib.decompress() raises an error for a stream without
  // its end.
  z.flush(2);
  std::string out;
  ASSERT_TRUE(
      rdr_test::runFilter("python3 -c 'import sys,zlib; "
                          "sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))'",
                          std::string(mem.data(), mem.length()), out));
  EXPECT_EQ(out, data);
}

}  // namespace
