// A message of every item type, read by a state machine while its bytes
// arrive in pieces: whatever the split, the reader blocks, rewinds to its
// checkpoint and completes once the rest has arrived.

#include <gtest/gtest.h>

#include <string>

#include "FeedInStream.h"
#include "rdr/CircularInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/StateMachine.h"

using rdr_test::FeedInStream;

namespace {

struct Parsed {
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  std::string s8, s32, std32, raw, line;
  uint32_t itemSum = 0;
  int lastLength = -1;
};

std::string buildMessage() {
  rdr::MemOutStream out;
  out.writeU8(0xA5);
  out.writeU16(0xBEEF);
  out.writeU32(0xDEADBEEF);
  out.writeU64(0x0123456789ABCDEFull);
  out.writeString8("hello");
  out.writeString32("w\xC3\xB6rld");
  out.writeString32("std \xFF string");  // repaired when read
  out.writeBytes("0123456789abcdefghij", 20);
  for (uint16_t v : {1, 2, 3, 400, 5})
    out.writeU16(v);
  out.writeBytes("a line\r\n", 8);
  out.writeU32(0);  // an empty text last
  return std::string(out.data(), out.length());
}

void expectParsed(const Parsed& p) {
  EXPECT_EQ(p.u8, 0xA5);
  EXPECT_EQ(p.u16, 0xBEEF);
  EXPECT_EQ(p.u32, 0xDEADBEEFu);
  EXPECT_EQ(p.u64, 0x0123456789ABCDEFull);
  EXPECT_EQ(p.s8, "hello");
  EXPECT_EQ(p.s32, "w\xC3\xB6rld");
  EXPECT_EQ(p.std32, "std \xEF\xBF\xBD string");
  EXPECT_EQ(p.raw, "0123456789abcdefghij");
  EXPECT_EQ(p.itemSum, 411u);
  EXPECT_EQ(p.line, "a line");
  EXPECT_EQ(p.lastLength, 0);
}

// Reads the message in four steps, or in one step that reads everything.
class MessageReader {
 public:
  MessageReader(rdr::InStream& in, bool oneStep) : sm(this), in(in), oneStep(oneStep) {
    sm.setStream(&in);
    sm.setState(oneStep ? &MessageReader::readAll : &MessageReader::readNumbers);
  }
  void run() { sm.run(); }
  bool done() const { return !sm.getState(); }

  Parsed p;

 private:
  bool readNumbers() {
    p.u8 = in.readU8();
    p.u16 = in.readU16();
    p.u32 = in.readU32();
    p.u64 = in.readU64();
    moveTo(&MessageReader::readTexts);
    return true;
  }
  bool readTexts() {
    p.s8 = in.readString8().str();
    p.s32 = in.readString32(100).str();
    p.std32 = in.readStdString32(100, true);
    moveTo(&MessageReader::readBlocks);
    return true;
  }
  bool readBlocks() {
    char raw[20];
    p.raw.assign(static_cast<const char*>(in.readBytes(raw, 20)), 20);
    p.itemSum = 0;
    for (int left = 5; left > 0;) {
      char copy[2];
      int n = left;
      const uint8_t* items = static_cast<const uint8_t*>(in.getItemsOrCopy(copy, 2, &n));
      for (int i = 0; i < n; i++)
        p.itemSum += (items[2 * i] << 8) | items[2 * i + 1];
      left -= n;
    }
    moveTo(&MessageReader::readTail);
    return true;
  }
  bool readTail() {
    plat::DString line;
    in.readLine(line, 0);
    p.line = line.str();
    p.lastLength = in.readString32(0).length();
    moveTo(nullptr);
    return true;
  }
  bool readAll() {
    readNumbers();
    readTexts();
    readBlocks();
    readTail();
    sm.setState(nullptr);
    return true;
  }
  // The single step stays the state until it has read everything.
  void moveTo(bool (MessageReader::*next)()) {
    if (!oneStep) sm.setState(next);
  }

  rdr::StateMachine<MessageReader> sm;
  rdr::InStream& in;
  bool oneStep;
};

struct FeedConfig {
  const char* name;
  int chunk;
  int window;
};
const FeedConfig kFeeds[] = {
    {"whole refills", INT_MAX, INT_MAX},
    {"byte refills", 1, INT_MAX},
    {"small window", 3, 5},
    {"one-byte window", 1, 1},
};

TEST(SplitPoint, ReaderCompletesWhateverTheSplit) {
  const std::string msg = buildMessage();
  const int len = int(msg.size());
  for (const auto& feed : kFeeds) {
    for (bool oneStep : {true, false}) {
      for (int k = 0; k <= len; k++) {
        SCOPED_TRACE(std::string(feed.name) + (oneStep ? " one step" : " steps") + " split " +
                     std::to_string(k));
        FeedInStream in(feed.chunk, feed.window);
        MessageReader reader(in, oneStep);
        in.feed(msg.substr(0, k));
        reader.run();
        ASSERT_EQ(reader.done(), k == len);
        in.feed(msg.substr(k));
        reader.run();
        ASSERT_TRUE(reader.done());
        expectParsed(reader.p);
        EXPECT_EQ(in.pos(), len);
      }
    }
  }
}

TEST(SplitPoint, ReaderCompletesFedByteByByte) {
  const std::string msg = buildMessage();
  for (const auto& feed : kFeeds) {
    for (bool oneStep : {true, false}) {
      SCOPED_TRACE(std::string(feed.name) + (oneStep ? " one step" : " steps"));
      FeedInStream in(feed.chunk, feed.window);
      MessageReader reader(in, oneStep);
      for (size_t i = 0; i < msg.size(); i++) {
        ASSERT_FALSE(reader.done()) << "done after " << i << " bytes";
        in.feed(msg.substr(i, 1));
        reader.run();
      }
      ASSERT_TRUE(reader.done());
      expectParsed(reader.p);
    }
  }
}

// The same through a ring buffer whose producer writes the message in two
// pieces, starting at different places in the ring so that items straddle
// its wrap.
TEST(SplitPoint, ReaderCompletesOverRingBuffer) {
  const std::string msg = buildMessage();
  const int len = int(msg.size());
  const int kRing = 128;
  ASSERT_LE(len, kRing);
  for (int offset : {0, 37, 90, 127}) {
    for (bool oneStep : {true, false}) {
      for (int k = 0; k <= len; k++) {
        SCOPED_TRACE("offset " + std::to_string(offset) + (oneStep ? " one step" : " steps") +
                     " split " + std::to_string(k));
        rdr::CircularInStream in(kRing);
        std::string filler(offset, '-');
        in.writeBounded(filler.data(), offset);
        in.skip(offset);
        in.setCheckpoint();
        MessageReader reader(in, oneStep);
        in.writeBounded(msg.data(), k);
        reader.run();
        ASSERT_EQ(reader.done(), k == len);
        in.writeBounded(msg.data() + k, len - k);
        reader.run();
        ASSERT_TRUE(reader.done());
        expectParsed(reader.p);
        EXPECT_EQ(in.pos(), offset + len);
      }
    }
  }
}

}  // namespace
