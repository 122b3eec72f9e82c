/*
 * Drives a ByteReader over in-memory streams that hand out data whole, in pieces or through a
 * small window, and checks when an item is returned in place, when it is copied, and what survives
 * an attempt that runs dry. A read starts with init, which fixes the length; getData, skip or
 * getItems then either finishes or leaves the reader busy, so a later call carries on from the
 * collected count. readString32 runs the same cycle for a length-prefixed text and needs no init
 * from the caller.
 */
#include "rdr/ByteReader.h"

#include <gtest/gtest.h>

#include <string>

#include "FeedInStream.h"
#include "rdr/MemInStream.h"

using rdr_test::bytes;
using rdr_test::FeedInStream;

namespace {

std::string item(const void* p, int n) {
  return std::string(static_cast<const char*>(p), n);
}

// An item whole in the window is handed out in place unless copyAlways.
TEST(ByteReader, WholeItemInPlaceUnlessCopyAlways) {
  for (bool copyAlways : {false, true}) {
    SCOPED_TRACE(copyAlways);
    const char data[] = "abcdefgh";
    rdr::MemInStream in(data, 8);
    rdr::ByteReader r;
    r.init(in, 5, nullptr, copyAlways);
    const void* p = r.getData(true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p == data, !copyAlways);
    EXPECT_EQ(item(p, 5), "abcde");
    EXPECT_EQ(in.pos(), 5);
  }
}

// Pieces collected before the data ran out survive the stream's rewind.
TEST(ByteReader, CollectsItemOverManyAttempts) {
  const std::string data = "0123456789";
  // Piece 3 feeds 3, 3, 3 and 1 bytes, so three attempts come back null and the fourth completes
  // the item; piece 10 completes on the first.
  for (int piece = 1; piece <= 10; piece++) {
    for (bool useBuffer : {false, true}) {
      SCOPED_TRACE(std::to_string(piece) + (useBuffer ? " buffer" : ""));
      FeedInStream in;
      rdr::ByteReader r;
      char buffer[10];
      const void* p = nullptr;
      for (size_t fed = 0; !p; fed += piece) {
        // Bounds the loop: a reader that never finished would otherwise keep asking for more data
        // than there is.
        ASSERT_LT(fed, data.size() + piece);
        in.feed(data.substr(fed, piece));
        // Repeated before each attempt with the same length, so it must resume the unfinished item
        // and not start a new one.
        r.init(in, 10, useBuffer ? buffer : nullptr);
        p = r.getData(false);
        if (!p) {
          // Collected bytes stay consumed in the stream; were they rewound as well, the next
          // attempt would take them twice.
          EXPECT_EQ(in.pos(), r.collected());
        }
      }
      EXPECT_EQ(item(p, 10), data);
      // With piece 10 the whole item is in the window at once and may be returned in place, so the
      // caller's buffer is only required for smaller pieces.
      if (useBuffer && piece < 10) {
        EXPECT_EQ(p, buffer);
      }
    }
  }
}

TEST(ByteReader, GetDataWithWaitThrowsAndKeepsCollected) {
  FeedInStream in;
  in.feed("abc");
  rdr::ByteReader r;
  r.init(in, 6);
  EXPECT_THROW(r.getData(true), rdr::BlockException);
  EXPECT_EQ(r.collected(), 3);
  in.feed("def");
  // No init in between: the exception left the reader busy with "abc", and this call adds only the
  // missing three bytes.
  EXPECT_EQ(item(r.getData(true), 6), "abcdef");
}

TEST(ByteReader, InitWhileBusy) {
  FeedInStream in;
  in.feed("ab");
  rdr::ByteReader r;
  r.init(in, 4);
  EXPECT_EQ(r.getData(false), nullptr);
  EXPECT_EQ(r.collected(), 2);
  r.init(in, 4);  // resuming: nothing changes
  EXPECT_EQ(r.collected(), 2);
  try {
    // A different length while two bytes are held is refused, and the refusal must leave those two
    // bytes alone.
    r.init(in, 5);
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "ByteReader::init: bad len");
  }
  EXPECT_EQ(r.collected(), 2);
  // Dropping the unfinished item is what lets the following init choose another length.
  r.reset();
  EXPECT_FALSE(r.busy());
  r.init(in, 5);
  EXPECT_TRUE(r.busy());
}

TEST(ByteReader, SkipConsumesWithoutKeeping) {
  FeedInStream in(2, 2);
  in.feed("abcd");
  rdr::ByteReader r;
  r.init(in, 6);
  // Four of the six bytes are skipped and the stream moves on to 4; the second call then takes
  // just "e" and "f", which leaves "g" for the next reader.
  EXPECT_FALSE(r.skip(false));
  EXPECT_EQ(in.pos(), 4);
  in.feed("efg");
  EXPECT_TRUE(r.skip(false));
  EXPECT_EQ(in.readU8(), 'g');
}

TEST(ByteReader, GetItemsInPlaceOrOneCopied) {
  struct Case {
    const char* name;
    int window;
    bool copyAlways;
    int items;  // handed out by the first call
  };
  const Case kCases[] = {
      {"several in place", 100, false, 3},
      {"copy always", 100, true, 1},
      {"straddling", 3, false, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FeedInStream in(INT_MAX, c.window);
    in.feed("aabbcc");
    rdr::ByteReader r;
    r.init(in, 2, nullptr, c.copyAlways);
    // Passed in as the number of items wanted and changed to the number handed out: three 2-byte
    // items fit a window of 100, while a window of 3 holds only one whole item.
    int n = 3;
    const void* p = r.getItems(true, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, c.items);
    EXPECT_EQ(item(p, 2), "aa");
  }
}

// Builds the wire form of a text: its length as four bytes, highest first, then the bytes. A text
// of 10 bytes starts 0, 0, 0, 10.
std::string string32(const std::string& text) {
  uint32_t n = uint32_t(text.size());
  return bytes({int(n >> 24), int(n >> 16 & 0xFF), int(n >> 8 & 0xFF), int(n & 0xFF)}) + text;
}

// Every split point of two texts: the reader returns null until a text is
// complete and keeps what it collected.
TEST(ByteReader, ReadString32AtEverySplit) {
  const std::string wire = string32("first text") + string32("") + string32("bad \xC3 utf8");
  // Both ends are included, so one feed or the other may be empty. With k = 7 the first drain sees
  // the prefix and "fir", gets null, and the second drain completes "first text".
  for (size_t k = 0; k <= wire.size(); k++) {
    SCOPED_TRACE(k);
    FeedInStream in;
    rdr::ByteReader r;
    std::vector<std::string> texts;
    auto drain = [&] {
      for (;;) {
        plat::String s = r.readString32(in, 100, false);
        if (s.isNull()) break;
        texts.push_back(s.str());
      }
    };
    in.feed(wire.substr(0, k));
    drain();
    in.feed(wire.substr(k));
    drain();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "first text");
    EXPECT_EQ(texts[1], "");
    // The lone \xC3 starts a UTF-8 sequence that the following space does not continue, so the
    // reader puts U+FFFD, three bytes, in its place.
    EXPECT_EQ(texts[2], "bad \xEF\xBF\xBD utf8");
    EXPECT_FALSE(r.busy());
    EXPECT_EQ(in.pos(), int(wire.size()));
  }
}

TEST(ByteReader, ReadString32RefusesLongLengthAtOnce) {
  FeedInStream in;
  // Only the prefix is fed, and 101 is one above the limit of 100, so the refusal cannot depend on
  // any text arriving.
  in.feed(bytes({0, 0, 0, 101}));
  rdr::ByteReader r;
  try {
    r.readString32(in, 100, false);
    ADD_FAILURE() << "no exception";
  } catch (rdr::StringTooLongException& e) {
    EXPECT_STREQ(e.message(), "String exceeds maximum length");
  }
  EXPECT_FALSE(r.busy());
}

TEST(ByteReader, ReadString32WaitThrowsBlock) {
  FeedInStream in;
  in.feed(bytes({0, 0}));
  rdr::ByteReader r;
  EXPECT_THROW(r.readString32(in, 100, true), rdr::BlockException);
  // Half a length prefix is rewound, not collected; the next call reads all four bytes from the
  // start and gets length 2.
  EXPECT_EQ(in.pos(), 0);
  in.feed(bytes({0, 2}) + "ok");
  EXPECT_STREQ(r.readString32(in, 100, true).str(), "ok");
}

}  // namespace
