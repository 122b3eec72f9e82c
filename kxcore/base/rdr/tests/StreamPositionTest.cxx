// Positions and totals of streams that carry more than 2 GiB: a connection
// that lives for hours sends and reads that much, so the counts must not
// wrap at 31 bits.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "rdr/BufferedInStream.h"
#include "rdr/BufferedOutStream.h"
#include "rdr/ZlibOutStream.h"
#include "rdr/ZstdOutStream.h"

namespace {

constexpr uint64_t kBlock = 1 << 20;
// 2.5 GiB: well past 2^31, and still past 2^31 when counted in
// pieces that a 32-bit count would wrap on.
constexpr uint64_t kTotal = 2560 * kBlock;

// A next layer that takes and drops everything, counting it.
class DiscardingOutStream : public rdr::BufferedOutStream {
 public:
  DiscardingOutStream() : BufferedOutStream(-1, -1) {}
  uint64_t taken = 0;

 protected:
  int writeData(const void*, int len, bool) override {
    taken += uint64_t(len);
    return len;
  }
};

// A source that never runs dry.
class EndlessInStream : public rdr::BufferedInStream {
 protected:
  int readData(void* buf, int len) override {
    memset(buf, 0, size_t(len));
    return len;
  }
};

void writeZeros(rdr::OutStream& out, uint64_t total) {
  std::vector<char> block(kBlock, 0);
  for (uint64_t done = 0; done < total; done += kBlock)
    out.writeBytes(block.data(), int(kBlock));
}

struct OutCase {
  const char* name;
  // The stream under test, writing into sink.
  std::function<std::unique_ptr<rdr::OutStream>(DiscardingOutStream& sink)> make;
  bool sinkSeesAll;  // the sink gets every byte (no compression between)
};

const OutCase kOutCases[] = {
    {"buffered", [](DiscardingOutStream&) { return std::unique_ptr<rdr::OutStream>(); }, true},
    {"zlib",
     [](DiscardingOutStream& sink) {
       return std::unique_ptr<rdr::OutStream>(new rdr::ZlibOutStream(&sink, 0, 1));
     },
     false},
    {"zstd",
     [](DiscardingOutStream& sink) {
       return std::unique_ptr<rdr::OutStream>(new rdr::ZstdOutStream(&sink, 0, 1));
     },
     false},
};

TEST(StreamPosition, OutputLengthPasses2GiB) {
  for (const OutCase& c : kOutCases) {
    SCOPED_TRACE(c.name);
    DiscardingOutStream sink;
    std::unique_ptr<rdr::OutStream> stream = c.make(sink);
    rdr::OutStream& out = stream ? *stream : sink;
    writeZeros(out, kTotal);
    EXPECT_EQ(uint64_t(out.length()), kTotal);
    out.writeU8(1);
    EXPECT_EQ(uint64_t(out.length()), kTotal + 1);
    out.flush();
    EXPECT_EQ(uint64_t(out.length()), kTotal + 1);
    if (c.sinkSeesAll) {
      EXPECT_EQ(sink.taken, kTotal + 1);
    }
    EXPECT_EQ(uint64_t(sink.length()), sink.taken);
  }
}

TEST(StreamPosition, InputPositionAndCheckpointPass2GiB) {
  EndlessInStream in;
  // Steps below the buffer's size: a reader keeps all since its checkpoint.
  constexpr int kStep = 8192;
  for (uint64_t done = 0; done < kTotal; done += kStep) {
    in.skip(kStep);
    in.setCheckpoint();
  }
  EXPECT_EQ(uint64_t(in.pos()), kTotal);
  EXPECT_EQ(uint64_t(in.checkpointPosition()), kTotal);
  in.skip(10);
  // A reposition relative to a checkpoint beyond 2 GiB.
  in.reposition(in.checkpointPosition() + 3);
  EXPECT_EQ(uint64_t(in.pos()), kTotal + 3);
  EXPECT_THROW(in.reposition(in.checkpointPosition() - 1), plat::Exception);
}

}  // namespace
