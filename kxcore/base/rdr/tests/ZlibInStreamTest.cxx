/*
 * Feeds gzip and zlib data to a ZlibInStream and compares what it inflates with the original
 * bytes. The compressed input comes from zlib's own deflater, with gzip headers put together by
 * hand so that single fields can be added, damaged or cut off. Some tests read from memory, where
 * running out is an error; others use a FeedInStream, where it means waiting and trying again. The
 * header is read when the underlying stream is set, so header problems surface there and body
 * problems during reads.
 */
#include "rdr/ZlibInStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "CompressTestUtil.h"
#include "FeedInStream.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"

namespace {

using rdr_test::FeedInStream;
using rdr_test::screenLikeBytes;

// zlib's own deflater: raw deflate data, or a zlib stream.
std::string deflateBytes(const std::string& in, bool raw) {
  z_stream zs{};
  // Negative window bits make zlib leave out its header and trailer, which is the form a gzip body
  // needs.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound() gives room for the worst case, so one call with Z_FINISH can complete; the
  // string is cut to the real size afterwards.
  std::string out(deflateBound(&zs, uLong(in.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = uInt(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A gzip member with the optional header fields of flags: the bits of
// FHCRC 2, FEXTRA 4, FNAME 8, FCOMMENT 16 and three reserved ones, which
// are ignored.
std::string gzipBytes(const std::string& in, int flags) {
  // Ten fixed bytes: two of magic, method 8 for deflate, the flags, four of time and two more. The
  // optional fields must follow in the order extra, name, comment, header CRC, which is not the
  // order of their bits.
  std::string g = {'\x1f', '\x8b', '\x08', char(flags), 1, 2, 3, 4, 0, 3};
  // A little-endian length of 5, then 5 bytes. The explicit size 7 is needed because the length's
  // high byte is a NUL.
  if (flags & 4)
    g += std::string(
        "\x05\x00"
        "extra",
        7);
  // Size 9 includes the NUL that ends the name.
  if (flags & 8) g += std::string("name.txt\0", 9);
  if (flags & 16) g += std::string("a comment\0", 10);
  if (flags & 2) g += "\x12\x34";
  g += deflateBytes(in, true);
  g += std::string(8, '\x55');  // the trailer, which is not checked
  return g;
}

std::string readAll(rdr::InStream& in, size_t n) {
  std::string out;
  while (out.size() < n) {
    if (in.nUnread() == 0) in.check(true, 1);
    // Never takes more than is still wanted, so the end of the stream is left for the caller to
    // run into.
    const int k = std::min(in.nUnread(), int(n - out.size()));
    out.append(in.advance(k), size_t(k));
  }
  return out;
}

TEST(ZlibInStream, InflatesGzipWithEveryHeaderFieldAndZlibStreams) {
  const std::string data = screenLikeBytes(100000, 3);
  struct Case {
    const char* name;
    std::string compressed;
    bool gzip;
  };
  const Case cases[] = {
      {"gzip, no fields", gzipBytes(data, 0), true},
      {"gzip, every field", gzipBytes(data, 2 | 4 | 8 | 16), true},
      {"gzip, reserved flag bits", gzipBytes(data, 0xE0 | 8), true},
      {"zlib", deflateBytes(data, false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream mem(c.compressed.data(), int(c.compressed.size()));
    // A buffer of 1000 against 100000 bytes of output forces many refills.
    rdr::ZlibInStream in(&mem, c.gzip, 1000);
    EXPECT_EQ(readAll(in, data.size()), data);
    EXPECT_EQ(in.pos(), data.size());
    EXPECT_THROW(in.readU8(), rdr::ZlibEndOfStream);
  }
}

TEST(ZlibInStream, EndOfDataIsZlibEndOfStream) {
  const std::string gz = gzipBytes("abc", 0);
  rdr::MemInStream mem(gz.data(), int(gz.size()));
  rdr::ZlibInStream in(&mem, true);
  EXPECT_EQ(readAll(in, 3), "abc");
  try {
    in.readU8();
    FAIL() << "no exception";
  } catch (rdr::EndOfStream& e) {
    EXPECT_STREQ(e.message(), "End of zlib stream");
    EXPECT_STREQ(e.type(), "ZlibEndOfStream");
  }
}

TEST(ZlibInStream, RefusesBadInputWithItsReason) {
  const std::string good = gzipBytes(screenLikeBytes(5000, 1), 0);
  std::string corrupt = good;
  // With flags 0 the header is exactly ten bytes, so index 10 is the first of the body. The low
  // three bits of 0xFF mean last block, type 3.
  corrupt[10] = char(0xFF);  // the first deflate block header: an invalid block type
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"bad magic", "\x1f\x8c\x08" + good.substr(3), "Bad gzip header"},
      {"not deflate", "\x1f\x8b\x07" + good.substr(3), "Bad gzip header"},
      {"corrupt body", corrupt, "ZlibInStream: inflate failed with error -3"},
      {"truncated body", good.substr(0, good.size() / 2), "End of in-memory input stream"},
      {"truncated header", good.substr(0, 7), "End of in-memory input stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream mem(c.bytes.data(), int(c.bytes.size()));
    try {
      // Constructed inside the try because a bad or short header already throws here.
      rdr::ZlibInStream in(&mem, true);
      readAll(in, 5000);
      FAIL() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.error);
    }
  }
}

TEST(ZlibInStream, WithoutUnderlyingStreamRefusesToRead) {
  rdr::ZlibInStream in;
  try {
    in.readU8();
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "ZlibInStream overrun: no underlying stream");
  }
}

// Compressed bytes that arrive in two pieces, split anywhere after the
// header: the reader blocks, rewinds to its checkpoint and, once the rest
// is there, reads on without losing or repeating a byte.
TEST(ZlibInStream, ResumesAtEverySplitOfTheCompressedData) {
  const std::string data = screenLikeBytes(3000, 9);
  const std::string gz = gzipBytes(data, 8);
  // Ten fixed bytes plus "name.txt" and its NUL. An earlier split would make the constructor
  // throw.
  const size_t header = 10 + 9;
  for (size_t split = header; split <= gz.size(); split++) {
    SCOPED_TRACE(split);
    FeedInStream feed(7);
    feed.feed(gz.substr(0, split));
    rdr::ZlibInStream in(&feed, true, 512);
    std::string got;
    bool blocked = false;
    // 3000 bytes are exactly 750 items of four, so the loop ends without a partial read.
    while (got.size() < data.size()) {
      try {
        const uint32_t v = in.readU32();  // items straddle refills
        for (int s = 24; s >= 0; s -= 8)
          got += char(v >> s);
        in.setCheckpoint();
      } catch (rdr::BlockException&) {
        // The first block feeds all the rest, so there is no reason for a second one.
        ASSERT_FALSE(blocked) << "blocked twice";
        blocked = true;
        feed.feed(gz.substr(split));
      }
    }
    EXPECT_EQ(got, data);
  }
}

}  // namespace

namespace {

// A header that has not all arrived leaves the stream without one, rather
// than half set up.
TEST(ZlibInStream, HeaderNotYetThereLeavesNoStream) {
  const std::string gz = gzipBytes("abc", 8);
  FeedInStream feed;
  // 12 bytes end inside the file name, after "na".
  feed.feed(gz.substr(0, 12));
  rdr::ZlibInStream in(nullptr, true);
  EXPECT_THROW(in.setUnderlying(&feed), rdr::BlockException);
  try {
    in.readU8();
    FAIL() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "ZlibInStream overrun: no underlying stream");
  }
  feed.feed(gz.substr(12));
  // The failed attempt may have consumed part of the header, which has to be parsed again from its
  // first byte.
  feed.rewind();
  in.setUnderlying(&feed);
  EXPECT_EQ(readAll(in, 3), "abc");
}

}  // namespace
