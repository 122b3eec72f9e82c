// Message framing: the frames a writer produces, and a reader that gets its
// bytes in pieces, through every split point.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "rdr/BufferedInStream.h"
#include "rdr/InStreamV4.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rdr/StateMachine.h"

namespace {

// Serves a fixed block of bytes of which only the first `allowed` have
// "arrived"; the window never reaches more than `window` bytes past the read
// position. The buffer never moves, as in a real buffered stream between
// refills.
class GatedInStream : public rdr::InStream {
 public:
  explicit GatedInStream(std::string data, int window = INT_MAX)
      : data_(std::move(data)), window_(window) {
    ptr = end = checkpointPtr = data_.data();
  }
  void allow(size_t n) { allowed_ = n < data_.size() ? n : data_.size(); }
  void allowAll() { allow(data_.size()); }
  // Refills past the data then throw EndOfStream.
  void setEof() { eof_ = true; }

  uint64_t pos() override { return int(ptr - data_.data()); }
  bool overrun(int itemSize) override {
    const char* limit = data_.data() + allowed_;
    if (window_ < INT_MAX && limit > ptr + window_) limit = ptr + window_;
    if (limit > end) end = limit;
    int need = itemSize < window_ ? itemSize : window_;
    if (end - ptr >= need) return true;
    if (eof_ && allowed_ == data_.size()) throw rdr::EndOfStream("End of test stream");
    return false;
  }

 private:
  std::string data_;
  int window_;
  size_t allowed_ = 0;
  bool eof_ = false;
};

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list)
    s += char(b);
  return s;
}

std::string written(rdr::MemOutStream& out) {
  return std::string(out.data(), out.length());
}

// (payload length, last) of each frame in a V4 byte sequence.
std::vector<std::pair<int, bool>> frames(const std::string& wire) {
  std::vector<std::pair<int, bool>> result;
  size_t i = 0;
  while (i + 2 <= wire.size()) {
    int v = (uint8_t(wire[i]) << 8) | uint8_t(wire[i + 1]);
    result.emplace_back(v & 0x7FFF, (v & 0x8000) != 0);
    i += 2 + (v & 0x7FFF);
  }
  EXPECT_EQ(i, wire.size()) << "trailing bytes after the frames";
  return result;
}

std::string pattern(int n) {
  std::string s(n, 0);
  for (int i = 0; i < n; i++)
    s[i] = char(i * 7 + i / 251);
  return s;
}

struct FrameLayoutCase {
  int length;
  std::vector<std::pair<int, bool>> frames;
};
const FrameLayoutCase kFrameLayouts[] = {
    {100, {{100, true}}},
    {0, {{0, true}}},
    {32766, {{32766, true}}},
    {32767, {{32766, false}, {1, true}}},
    {65532, {{32766, false}, {32766, true}}},
    {70000, {{32766, false}, {32766, false}, {4468, true}}},
};

TEST(OutStreamV4, MessageBecomesFramesOfAtMost32766Bytes) {
  for (const auto& c : kFrameLayouts) {
    SCOPED_TRACE(c.length);
    rdr::MemOutStream mem(65536);
    rdr::OutStreamV4 out(&mem);
    out.startMsg();
    std::string payload = pattern(c.length);
    out.writeBytes(payload.data(), c.length);
    out.endMsg(false);
    EXPECT_EQ(frames(written(mem)), c.frames);
    EXPECT_EQ(out.length(), c.length);
  }
}

TEST(OutStreamV4, HeadersAreBigEndianWithLastBit) {
  struct Case {
    int length;
    std::string head;
  };
  const Case cases[] = {
      {100, bytes({0x80, 0x64})},
      {0, bytes({0x80, 0x00})},
      {32766, bytes({0xFF, 0xFE})},
      {32767, bytes({0x7F, 0xFE})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    rdr::MemOutStream mem(65536);
    rdr::OutStreamV4 out(&mem);
    out.startMsg();
    std::string payload = pattern(c.length);
    out.writeBytes(payload.data(), c.length);
    out.endMsg(true);
    std::string wire = written(mem);
    EXPECT_EQ(wire.substr(0, 2), c.head);
    if (c.length == 32767) {
      EXPECT_EQ(wire.substr(2 + 32766, 2), bytes({0x80, 0x01}));
    }
  }
}

TEST(OutStreamV4, FlushMidMessageSendsNonLastFrameButNeverAnEmptyOne) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeBytes("abc", 3);
  out.flush();
  out.flush();  // nothing written since: no frame
  out.writeU8('d');
  out.endMsg(false);
  EXPECT_EQ(written(mem), bytes({0x00, 0x03, 'a', 'b', 'c', 0x80, 0x01, 'd'}));
}

TEST(OutStreamV4, FramesFollowTheWindowOfTheStreamBelow) {
  // A stream below with a small window cuts frames short.
  rdr::MemOutStream mem(100);
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  std::string payload = pattern(300);
  out.writeBytes(payload.data(), 300);
  out.endMsg(false);
  auto f = frames(written(mem));
  int sum = 0;
  for (auto& [len, last] : f) {
    EXPECT_LE(len, 32766);
    sum += len;
  }
  EXPECT_EQ(sum, 300);
  EXPECT_TRUE(f.back().second);
}

TEST(OutStreamV4, MisuseRaisesFrameException) {
  struct Case {
    const char* name;
    void (*misuse)(rdr::OutStreamV4&);
    const char* text;
  };
  const Case cases[] = {
      {"start twice",
       [](rdr::OutStreamV4& o) {
         o.startMsg();
         o.startMsg();
       },
       "FramedOutStream::startMsg: already in msg"},
      {"end while idle", [](rdr::OutStreamV4& o) { o.endMsg(true); },
       "FramedOutStream::endMsg: not in frame"},
      {"write while idle", [](rdr::OutStreamV4& o) { o.writeU32(1); },
       "FramedOutStream::endFrame: not in frame"},
      {"write after end",
       [](rdr::OutStreamV4& o) {
         o.startMsg();
         o.endMsg(false);
         o.writeBytes("x", 1);
       },
       "FramedOutStream::endFrame: not in frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rdr::MemOutStream mem;
    rdr::OutStreamV4 out(&mem);
    try {
      c.misuse(out);
      ADD_FAILURE() << "no exception";
    } catch (rdr::FrameException& e) {
      EXPECT_STREQ(e.message(), c.text);
      EXPECT_STREQ(e.type(), "FrameException");
    }
  }
}

TEST(OutStreamV4, LengthCountsPayloadAcrossMessages) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeU32(1);
  EXPECT_EQ(out.length(), 4);
  out.endMsg(false);
  out.startMsg();
  out.writeU16(1);
  out.endMsg(true);
  EXPECT_EQ(out.length(), 6);
  EXPECT_EQ(mem.length(), 6 + 4);
}

// Round trips through a memory stream: every message comes back whole.
TEST(InStreamV4, MessagesRoundTrip) {
  const int kSizes[] = {0, 1, 100, 32765, 32766, 32767, 65532, 65533, 200000};
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  for (int n : kSizes) {
    out.startMsg();
    std::string payload = pattern(n);
    out.writeBytes(payload.data(), n);
    out.endMsg(false);
  }
  std::string wire = written(mem);
  for (int window : {INT_MAX, 4096, 7}) {
    SCOPED_TRACE(window);
    GatedInStream below(wire, window);
    below.allowAll();
    rdr::InStreamV4 in(&below);
    int pos = 0;
    for (int n : kSizes) {
      SCOPED_TRACE(n);
      ASSERT_TRUE(in.startMsg(false));
      std::string got(n, 0);
      const void* p = in.readBytes(&got[0], n);
      if (p != got.data()) got.assign(static_cast<const char*>(p), n);
      EXPECT_EQ(got, pattern(n));
      EXPECT_TRUE(in.atEnd());
      in.endMsg();
      pos += n;
      EXPECT_EQ(in.pos(), pos);
    }
    EXPECT_FALSE(in.startMsg(false));
  }
}

TEST(InStreamV4, AcceptsEmptyFramesAnywhereAndFullLengthFrames) {
  std::string big = pattern(32767);
  struct Case {
    const char* name;
    std::string wire;
    std::string payload;
  };
  const Case cases[] = {
      {"0, 5, 0(last)", bytes({0x00, 0x00, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x80, 0x00}),
       "hello"},
      {"empty message", bytes({0x80, 0x00}), ""},
      {"empty frames only", bytes({0x00, 0x00, 0x00, 0x00, 0x80, 0x00}), ""},
      {"32767 bytes in one frame", bytes({0xFF, 0xFF}) + big, big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedInStream below(c.wire);
    below.allowAll();
    rdr::InStreamV4 in(&below);
    ASSERT_TRUE(in.startMsg(false));
    std::string got;
    while (!in.atEnd()) {
      got += char(in.readU8());
    }
    EXPECT_EQ(got, c.payload);
    in.endMsg();
    EXPECT_EQ(below.nUnread(), 0);
  }
}

TEST(InStreamV4, ValueSplitAcrossFramesIsReadWhole) {
  std::string wire = bytes({0x00, 0x02, 0xDE, 0xAD, 0x80, 0x02, 0xBE, 0xEF});
  GatedInStream below(wire);
  below.allowAll();
  rdr::InStreamV4 in(&below);
  ASSERT_TRUE(in.startMsg(true));
  EXPECT_EQ(in.readU32(), 0xDEADBEEFu);
  EXPECT_TRUE(in.atEnd());
}

TEST(InStreamV4, MessageBoundariesAreEnforced) {
  struct Case {
    const char* name;
    void (*action)(rdr::InStreamV4&);
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {"read past the end",
       [](rdr::InStreamV4& in) {
         in.skip(3);
         in.readU8();
       },
       "EndOfMsg", "End of message"},
      {"wide read past the end",
       [](rdr::InStreamV4& in) {
         in.skip(1);
         in.readU32();
       },
       "EndOfMsg", "End of message"},
      {"end with a byte unread",
       [](rdr::InStreamV4& in) {
         in.skip(2);
         in.endMsg();
       },
       "FrameException", "FramedInStream::endMsg: data left in msg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GatedInStream below(bytes({0x00, 0x01, 'a', 0x80, 0x02, 'b', 'c', 0x80, 0x00}));
    below.allowAll();
    rdr::InStreamV4 in(&below);
    ASSERT_TRUE(in.startMsg(false));
    try {
      c.action(in);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.type(), c.type);
      EXPECT_STREQ(e.message(), c.text);
    }
  }
}

TEST(InStreamV4, SkipMsgConsumesTheRestAndKeepsProgress) {
  std::string wire = bytes({0x00, 0x03, 'a', 'b', 'c', 0x80, 0x02, 'd', 'e', 0x80, 0x01, 'z'});
  GatedInStream below(wire);
  below.allow(6);  // the second frame's header is not all there
  rdr::InStreamV4 in(&below);
  ASSERT_TRUE(in.startMsg(false));
  in.readU8();
  EXPECT_THROW(in.skipMsg(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 3);  // the first frame's rest stays skipped
  below.allowAll();
  in.skipMsg();
  in.endMsg();
  EXPECT_EQ(in.pos(), 5);
  ASSERT_TRUE(in.startMsg(false));
  EXPECT_EQ(in.readU8(), 'z');
  in.endMsg();
}

TEST(InStreamV4, CopyMsgToCopiesThePayload) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  std::string payload = pattern(100000);
  out.startMsg();
  out.writeBytes(payload.data(), int(payload.size()));
  out.endMsg(false);
  GatedInStream below(written(mem), 5000);
  below.allowAll();
  rdr::InStreamV4 in(&below);
  ASSERT_TRUE(in.startMsg(false));
  rdr::MemOutStream copy;
  in.copyMsgTo(copy);
  in.endMsg();
  EXPECT_EQ(written(copy), payload);
}

TEST(InStreamV4, PartialNextHeaderRewindsAndTheSameReadSucceedsLater) {
  std::string wire = bytes({0x00, 0x02, 0x11, 0x22, 0x80, 0x02, 0x33, 0x44});
  GatedInStream below(wire);
  below.allow(5);  // one byte of the second header
  rdr::InStreamV4 in(&below);
  ASSERT_TRUE(in.startMsg(false));
  EXPECT_THROW(in.readU32(), rdr::BlockException);
  EXPECT_EQ(in.pos(), 0);
  EXPECT_EQ(below.pos(), 2);  // back at the checkpoint after the first header
  below.allowAll();
  EXPECT_EQ(in.readU32(), 0x11223344u);
  in.endMsg();
}

TEST(InStreamV4, StartMsgWithoutDataOrWithHalfAHeader) {
  GatedInStream below(bytes({0x80, 0x01, 'q'}));
  rdr::InStreamV4 in(&below);
  EXPECT_FALSE(in.startMsg(false));
  below.allow(1);
  EXPECT_FALSE(in.startMsg(false));
  EXPECT_THROW(in.startMsg(true), rdr::BlockException);
  EXPECT_FALSE(in.isInMsg());
  below.allowAll();
  EXPECT_TRUE(in.startMsg(false));
  EXPECT_EQ(in.readU8(), 'q');
  in.endMsg();
}

TEST(InStreamV4, TruncatedStreamRaisesEndOfStream) {
  GatedInStream below(bytes({0x80, 0x05, 'a', 'b'}));
  below.allowAll();
  below.setEof();
  rdr::InStreamV4 in(&below);
  ASSERT_TRUE(in.startMsg(false));
  char buf[5];
  EXPECT_THROW(in.readBytes(buf, 5), rdr::EndOfStream);
}

// A reader written as a state machine, fed through every split point: each
// step either completes or goes back to its checkpoint with the frame
// bookkeeping restored.
struct Parsed {
  uint8_t u8 = 0;
  uint32_t u32 = 0;
  std::string name, blob, tail;
  uint16_t u16 = 0;
  uint64_t u64 = 0;
  int messages = 0;
};

class FramedReader {
 public:
  FramedReader(rdr::InStreamV4& in) : sm(this), in(in) {
    sm.setStream(&in);
    sm.setState(&FramedReader::start);
  }
  void run() { sm.run(); }
  bool done() const { return p.messages == 3; }
  Parsed p;

 private:
  bool start() {
    if (!in.startMsg(false)) return false;
    static const rdr::StateMachine<FramedReader>::StateFn kBodies[] = {
        &FramedReader::first, &FramedReader::second, &FramedReader::third};
    sm.setState(kBodies[p.messages]);
    return true;
  }
  bool first() {
    p.u8 = in.readU8();
    p.u32 = in.readU32();
    p.name = in.readString8().str();
    sm.setState(&FramedReader::firstBlob);
    return true;
  }
  bool firstBlob() {
    char buf[40];
    p.blob.assign(static_cast<const char*>(in.readBytes(buf, 40)), 40);
    p.u16 = in.readU16();
    in.endMsg();
    return finish();
  }
  bool second() {
    p.u64 = in.readU64();
    sm.setState(&FramedReader::skipSecond);
    return true;
  }
  // skipMsg commits its progress with checkpoints, so it is a step of its own.
  bool skipSecond() {
    in.skipMsg();
    in.endMsg();
    return finish();
  }
  bool third() {
    char buf[5];
    p.tail.assign(static_cast<const char*>(in.readBytes(buf, 5)), 5);
    in.endMsg();
    return finish();
  }
  bool finish() {
    p.messages++;
    sm.setState(done() ? nullptr : &FramedReader::start);
    return true;
  }

  rdr::StateMachine<FramedReader> sm;
  rdr::InStreamV4& in;
};

std::string splitWire() {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 out(&mem);
  out.startMsg();
  out.writeU8(7);
  out.writeU8(0xDE);  // the 32-bit value straddles two frames
  out.writeU8(0xAD);
  out.flush();
  out.writeU8(0xBE);
  out.writeU8(0xEF);
  out.writeString8("hello");
  out.flush();
  std::string blob = pattern(40);
  out.writeBytes(blob.data(), 17);
  out.flush();
  out.writeBytes(blob.data() + 17, 23);
  out.writeU8(0x12);
  out.flush();
  out.writeU8(0x34);
  out.endMsg(false);
  out.startMsg();
  out.writeU64(0x0102030405060708ull);
  out.writeBytes("unread rest", 11);
  out.endMsg(false);
  std::string wire = written(mem);
  // A third message with empty frames, as only a foreign writer sends them.
  wire += bytes({0x00, 0x00, 0x00, 0x03, 'x', 'y', 'z', 0x00, 0x00, 0x80, 0x02, 'p', 'q'});
  return wire;
}

void expectParsed(const Parsed& p) {
  EXPECT_EQ(p.u8, 7);
  EXPECT_EQ(p.u32, 0xDEADBEEFu);
  EXPECT_EQ(p.name, "hello");
  EXPECT_EQ(p.blob, pattern(40));
  EXPECT_EQ(p.u16, 0x1234);
  EXPECT_EQ(p.u64, 0x0102030405060708ull);
  EXPECT_EQ(p.tail, "xyzpq");
}

TEST(InStreamV4, ReaderCompletesWhateverTheSplit) {
  const std::string wire = splitWire();
  for (int window : {INT_MAX, 3, 1}) {
    for (size_t k = 0; k <= wire.size(); k++) {
      SCOPED_TRACE("window " + std::to_string(window) + " split " + std::to_string(k));
      GatedInStream below(wire, window);
      rdr::InStreamV4 in(&below);
      FramedReader reader(in);
      below.allow(k);
      reader.run();
      ASSERT_EQ(reader.done(), k == wire.size());
      below.allowAll();
      reader.run();
      ASSERT_TRUE(reader.done());
      expectParsed(reader.p);
      EXPECT_EQ(below.pos(), int(wire.size()));
    }
  }
}

TEST(InStreamV4, ReaderCompletesFedByteByByte) {
  const std::string wire = splitWire();
  for (int window : {INT_MAX, 2}) {
    SCOPED_TRACE(window);
    GatedInStream below(wire, window);
    rdr::InStreamV4 in(&below);
    FramedReader reader(in);
    for (size_t k = 1; k <= wire.size(); k++) {
      ASSERT_FALSE(reader.done()) << "done after " << k - 1 << " bytes";
      below.allow(k);
      reader.run();
    }
    ASSERT_TRUE(reader.done());
    expectParsed(reader.p);
  }
}

// A buffered stream of 64 bytes, fed from a string as far as allowed.
class SmallBufferedInStream : public rdr::BufferedInStream {
 public:
  explicit SmallBufferedInStream(std::string data)
      : rdr::BufferedInStream(64), data_(std::move(data)) {}
  void allow(size_t n) { allowed_ = n < data_.size() ? n : data_.size(); }

 protected:
  int readData(void* buf, int len) override {
    size_t n = std::min(size_t(len), allowed_ - fed_);
    memcpy(buf, data_.data() + fed_, n);
    fed_ += n;
    return int(n);
  }

 private:
  std::string data_;
  size_t allowed_ = 0;
  size_t fed_ = 0;
};

// Empty frames cost nothing: a run far longer than the buffer below, before
// a message, between two values or inside one, read by a resuming reader
// that gets one byte more at every attempt.
TEST(InStreamV4, RunsOfEmptyFramesNeverFillTheBufferBelow) {
  struct Case {
    const char* name;
    size_t cut;  // payload bytes before the run
  };
  const Case cases[] = {{"before the payload", 0}, {"between values", 2}, {"inside a value", 4}};
  const std::string payload = bytes({0x12, 0x34, 0x89, 0xab, 0xcd, 0xef});
  const std::string run(2 * 300, '\0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wire;
    if (c.cut) wire = bytes({0, int(c.cut)}) + payload.substr(0, c.cut);
    wire += run;
    wire += bytes({0x80, int(payload.size() - c.cut)}) + payload.substr(c.cut);
    SmallBufferedInStream below(wire);
    rdr::InStreamV4 in(&below);
    int stage = 0;
    unsigned a = 0;
    uint32_t b = 0;
    for (size_t n = 1; n <= wire.size() && stage < 2; n++) {
      below.allow(n);
      try {
        if (!in.startMsg(false)) continue;
        if (stage == 0) {
          a = in.readU16();
          in.setCheckpoint();
          stage = 1;
        }
        b = in.readU32();
        stage = 2;
      } catch (rdr::BlockException&) {
      }
    }
    ASSERT_EQ(stage, 2);
    EXPECT_EQ(a, 0x1234u);
    EXPECT_EQ(b, 0x89abcdefu);
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(InStreamV4, PosCountsPayloadAcrossMessages) {
  GatedInStream below(bytes({0x80, 0x02, 'a', 'b', 0x00, 0x01, 'c', 0x80, 0x01, 'd'}));
  below.allowAll();
  rdr::InStreamV4 in(&below);
  EXPECT_EQ(in.pos(), 0);
  ASSERT_TRUE(in.startMsg(false));
  in.skip(2);
  EXPECT_EQ(in.pos(), 2);
  in.endMsg();
  EXPECT_EQ(in.pos(), 2);
  ASSERT_TRUE(in.startMsg(false));
  in.skip(2);
  in.endMsg();
  EXPECT_EQ(in.pos(), 4);
}

TEST(InStreamV4, SetUnderlyingDropsTheOpenMessage) {
  GatedInStream first(bytes({0x80, 0x03, 'a', 'b', 'c'}));
  first.allowAll();
  rdr::InStreamV4 in(&first);
  ASSERT_TRUE(in.startMsg(false));
  in.readU8();
  GatedInStream second(bytes({0x80, 0x01, 'z'}));
  second.allowAll();
  in.setUnderlying(&second);
  EXPECT_FALSE(in.isInMsg());
  ASSERT_TRUE(in.startMsg(false));
  EXPECT_EQ(in.readU8(), 'z');
  in.endMsg();
}

// A message's first header read right at the checkpoint of the stream
// below is not checkpointed again there; a rewind must still come back just
// after that header, and reading raw from the stream below before or after
// the message must neither replay nor lose a byte. Some cases read raw bytes
// without a checkpoint before the message (the stream below then checkpoints
// at the header), and a 1-byte window splits the header.
TEST(InStreamV4, RewindAroundASwitchBetweenRawAndFramedReading) {
  struct Case {
    const char* name;
    int rawBefore;            // raw bytes read before the message
    bool checkpointAfterRaw;  // the raw reader's step ends with a checkpoint
    int window;               // of the stream below
  };
  const Case cases[] = {
      {"framed first", 0, false, INT_MAX},      {"framed first, 1-byte window", 0, false, 1},
      {"raw, checkpoint", 2, true, INT_MAX},    {"raw, checkpoint, 3-byte window", 2, true, 3},
      {"raw, no checkpoint", 2, false, INT_MAX}, {"raw, no checkpoint, 1-byte window", 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string raw = std::string("AB").substr(0, size_t(c.rawBefore));
    const std::string payload = "0123456789";
    // The last frame, 10 bytes.
    GatedInStream below(raw + bytes({0x80, 0x0a}) + payload + "XYZW", c.window);
    rdr::InStreamV4 in(&below);
    const int afterHeader = c.rawBefore + 2;
    below.allow(size_t(afterHeader + 4));
    for (int i = 0; i < c.rawBefore; i++)
      EXPECT_EQ(below.readU8(), uint8_t(raw[size_t(i)]));
    if (c.checkpointAfterRaw) below.setCheckpoint();

    ASSERT_TRUE(in.startMsg(false));
    EXPECT_EQ(in.readU16(), 0x3031);
    // Two payload bytes are there, four are asked for: back to the start of
    // the message's payload, just after its header.
    EXPECT_THROW(in.readU32(), rdr::BlockException);
    EXPECT_EQ(in.pos(), 0);
    EXPECT_EQ(below.pos(), afterHeader);
    EXPECT_EQ(in.readU16(), 0x3031);
    EXPECT_THROW(in.readU64(), rdr::BlockException);
    EXPECT_EQ(below.pos(), afterHeader);

    below.allow(size_t(afterHeader + 10 + 3));
    char buf[10];
    EXPECT_EQ(std::string(static_cast<const char*>(in.readBytes(buf, 10)), 10), payload);
    in.endMsg();
    // The framed step ends, which hands the stream below its checkpoint.
    in.setCheckpoint();

    // Raw again: a raw step that runs out goes back to the end of the
    // message, not into it.
    EXPECT_EQ(below.readU8(), 'X');
    EXPECT_THROW(below.readU32(), rdr::BlockException);
    EXPECT_EQ(below.pos(), afterHeader + 10);
    below.allowAll();
    EXPECT_EQ(below.readU32(), 0x58595a57u);  // "XYZW"
  }
}

// Four messages and raw bytes behind them: one frame; two frames with a
// value across them; empty; one frame.
struct BackToBack {
  std::string wire;
  int start[4];      // where each message's first header begins
  int headerEnd[4];  // and ends
  int rawStart;
  uint64_t values[4];  // the u16 and u32 of each message, 0 for the empty one
};

BackToBack backToBack() {
  BackToBack b;
  b.wire = bytes({0x80, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  b.wire += bytes({0x00, 0x03, 0x11, 0x12, 0x13, 0x80, 0x03, 0x14, 0x15, 0x16});
  b.wire += bytes({0x80, 0x00});
  b.wire += bytes({0x80, 0x06, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26});
  const int start[] = {0, 8, 18, 20};
  const uint64_t values[] = {0x0102'03040506ull, 0x1112'13141516ull, 0, 0x2122'23242526ull};
  for (int i = 0; i < 4; i++) {
    b.start[i] = start[i];
    b.headerEnd[i] = start[i] + 2;
    b.values[i] = values[i];
  }
  b.rawStart = int(b.wire.size());
  b.wire += "XYZW";
  return b;
}

// Reads on from message got.size() without a checkpoint between messages,
// as a loop that owns the stream does; false when the data ran out.
bool readBackToBack(rdr::InStreamV4& in, std::vector<uint64_t>& got, size_t count) {
  while (got.size() < count) {
    try {
      if (!in.startMsg(false)) return false;
      uint64_t v = 0;
      if (got.size() % 4 != 2) {
        v = uint64_t(in.readU16()) << 32;
        v |= in.readU32();
      }
      in.endMsg();
      got.push_back(v);
    } catch (rdr::BlockException&) {
      return false;
    }
  }
  return true;
}

// Messages read back to back keep the checkpoint of the stream below to the
// framed stream. Fed through every split point: a read that runs out goes
// back, in the stream below too, to just after the header of the message it
// is in, or to the end of the last whole message; and setCheckpoint, or
// setting the same stream again, hands the stream below its checkpoint at
// the end of the last message. Windows of 1 and 3 bytes split the headers.
TEST(InStreamV4, BackToBackMessagesKeepTheCheckpointBelowExact) {
  const BackToBack b = backToBack();
  struct Handover {
    const char* name;
    void (*hand)(rdr::InStreamV4& in, rdr::InStream& below);
  };
  const Handover handovers[] = {
      {"setCheckpoint", [](rdr::InStreamV4& in, rdr::InStream&) { in.setCheckpoint(); }},
      {"setUnderlying, same stream",
       [](rdr::InStreamV4& in, rdr::InStream& below) { in.setUnderlying(&below); }},
  };
  for (const Handover& h : handovers) {
    for (int window : {INT_MAX, 3, 1}) {
      for (size_t k = 0; k <= b.wire.size(); k++) {
        SCOPED_TRACE(std::string(h.name) + ", window " + std::to_string(window) + ", split " +
                     std::to_string(k));
        GatedInStream below(b.wire, window);
        rdr::InStreamV4 in(&below);
        std::vector<uint64_t> got;
        below.allow(k);
        if (!readBackToBack(in, got, 4)) {
          ASSERT_LT(got.size(), 4u);
          const int at = in.isInMsg() ? b.headerEnd[got.size()] : b.start[got.size()];
          EXPECT_EQ(below.pos(), at);
          below.allowAll();
          ASSERT_TRUE(readBackToBack(in, got, 4));
        }
        for (size_t i = 0; i < 4; i++)
          EXPECT_EQ(got[i], b.values[i]) << "message " << i;
        EXPECT_EQ(below.pos(), b.rawStart);
        below.allowAll();
        h.hand(in, below);
        EXPECT_EQ(below.readU16(), 0x5859);
        below.rewind();
        EXPECT_EQ(below.pos(), b.rawStart);
        EXPECT_EQ(below.readU32(), 0x58595a57u);
      }
    }
  }
}

// Raw bytes read from the stream below between two messages (after the
// handover) are not taken for the next header, whatever the window.
TEST(InStreamV4, RawBytesBetweenMessagesAreNotTakenForAHeader) {
  for (int window : {INT_MAX, 3, 1}) {
    SCOPED_TRACE(window);
    GatedInStream below(bytes({0x80, 0x02, 'a', 'b', 'R', 'W', 0x80, 0x01, 'c'}), window);
    below.allowAll();
    rdr::InStreamV4 in(&below);
    ASSERT_TRUE(in.startMsg(false));
    EXPECT_EQ(in.readU16(), 0x6162);
    in.endMsg();
    in.setCheckpoint();
    EXPECT_EQ(below.readU16(), 0x5257);
    below.setCheckpoint();
    ASSERT_TRUE(in.startMsg(false));
    EXPECT_EQ(in.readU8(), 'c');
    in.endMsg();
    EXPECT_EQ(in.pos(), 3);
  }
}

// The checkpoint kept for the stream below is placed there before every
// refill: a buffer far smaller than the messages read back to back never
// fills, fed one byte more at every attempt.
TEST(InStreamV4, BackToBackMessagesNeverFillTheBufferBelow) {
  const BackToBack b = backToBack();
  const std::string messages = b.wire.substr(0, size_t(b.rawStart));
  std::string wire;
  for (int i = 0; i < 40; i++)
    wire += messages;
  SmallBufferedInStream below(wire);
  rdr::InStreamV4 in(&below);
  std::vector<uint64_t> got;
  for (size_t n = 1; n <= wire.size(); n++) {
    below.allow(n);
    readBackToBack(in, got, 160);
  }
  ASSERT_EQ(got.size(), 160u);
  for (size_t i = 0; i < got.size(); i++)
    ASSERT_EQ(got[i], b.values[i % 4]) << "message " << i;
}

}  // namespace
