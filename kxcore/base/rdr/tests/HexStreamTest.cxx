/*
 * Checks hex decoding and encoding against in-memory streams, with literal digit strings and a
 * 70000-byte round trip. The decoder reads either a complete text or the small arrivals of a
 * FeedInStream, where a read that runs out blocks and can be repeated. The encoder writes to a
 * MemOutStream, whose text is compared after a flush.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "FeedInStream.h"
#include "plat/Exception.h"
#include "rdr/HexInStream.h"
#include "rdr/HexOutStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

// readBytes hands out a pointer into the buffer when it can; copy from it.
inline void readInto(rdr::InStream& in, void* dst, int len) {
  // Bytes that can't be handed out in place land in dst itself; p then equals dst and there is
  // nothing to copy.
  const void* p = in.readBytes(dst, len);
  if (p != dst) memcpy(dst, p, len);
}

struct DecodeCase {
  const char* hex;
  std::string bytes;  // empty: refused
};
const DecodeCase kDecode[] = {
    {"4A6b", "\x4a\x6b"},
    {"00ff7F", std::string("\x00\xff\x7f", 3)},
    {"4G", ""},
    {"zz", ""},
};

TEST(HexInStream, DecodesEitherCase) {
  for (const auto& c : kDecode) {
    SCOPED_TRACE(c.hex);
    std::string text = c.hex;
    rdr::MemInStream hex(text.data(), int(text.size()));
    rdr::HexInStream in(&hex);
    if (c.bytes.empty()) {
      try {
        in.readU8();
        ADD_FAILURE() << "no exception";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), "Invalid hex digit");
      }
      continue;
    }
    std::string got(c.bytes.size(), 0);
    readInto(in, &got[0], int(got.size()));
    EXPECT_EQ(got, c.bytes);
    EXPECT_THROW(in.readU8(), rdr::EndOfStream);
  }
}

TEST(HexInStream, DigitPairsSplitAcrossArrivals) {
  rdr_test::FeedInStream hex(1);  // one character per refill
  rdr::HexInStream in(&hex, 4);
  hex.feed("0");
  EXPECT_THROW(in.readU16(), rdr::BlockException);
  hex.feed("10");
  // Three digits, 010, make a byte and a half, so the read still blocks and must keep them for the
  // next attempt.
  EXPECT_THROW(in.readU16(), rdr::BlockException);
  hex.feed("20304");
  EXPECT_EQ(in.readU16(), 0x0102);
  EXPECT_EQ(in.readU16(), 0x0304);
}

TEST(HexOutStream, EncodesLowerCase) {
  rdr::MemOutStream text;
  {
    rdr::HexOutStream out(&text);
    out.writeU8(0xAB);
    out.flush();
    EXPECT_EQ(std::string(text.data(), text.length()), "ab");
  }
  text.reset();
  rdr::HexOutStream out(&text);
  EXPECT_EQ(out.innermost(), &text);
  std::string data;
  // As 37 is odd, i * 37 runs through all 256 byte values before repeating, so every digit pair is
  // encoded.
  for (int i = 0; i < 70000; ++i)
    data += char(i * 37);
  out.writeBytes(data.data(), int(data.size()));
  out.flush();
  ASSERT_EQ(text.length(), 140000);
  rdr::MemInStream back(text.data(), text.length());
  rdr::HexInStream in(&back);
  std::string got(data.size(), 0);
  // A rewindable stream keeps everything from its checkpoint: read in steps.
  for (size_t done = 0; done < data.size(); done += 1000) {
    readInto(in, &got[done], int(std::min<size_t>(1000, data.size() - done)));
    in.setCheckpoint();
  }
  EXPECT_TRUE(got == data);
}

TEST(HexOutStream, SmallUnderlyingWindowTakesHalf) {
  rdr::MemOutStream text(0, 7);  // room for three digit pairs and one odd byte
  rdr::HexOutStream out(&text);
  out.writeBytes("\x01\x02\x03", 3);
  out.flush();
  EXPECT_EQ(std::string(text.data(), text.length()), "010203");
  out.writeU8(0x04);
  // Six of the seven characters are taken, so the pair 04 has no room, which shows at flush rather
  // than at writeU8.
  EXPECT_THROW(out.flush(), rdr::OutStreamFull);
}

}  // namespace
