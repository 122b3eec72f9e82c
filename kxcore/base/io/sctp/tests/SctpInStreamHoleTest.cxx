// A window filled with data behind a hole: the chunk that fills the hole
// must still be taken, or nothing could ever drain the queue.

#include <gtest/gtest.h>

#include <string>

#include "SctpTestSupport.h"
#include "io/sctp/SctpInStream.h"
#include "plat/TimerManager.h"

namespace {

TEST(SctpInStreamHole, ChunkFillingTheHoleIsTakenWithTheWindowFull) {
  plat::TimerManager timers(false);  // the stream's SACK timer
  sctptest::StandInAssociation assoc;
  io::SctpInStream stream(&assoc, 0);
  const uint32_t first = 0xFFFFFFF0u;  // the TSNs wrap on the way
  stream.setNextTsn(first);
  const std::string payload(1452, 'p');
  auto give = [&](uint32_t tsn, uint16_t ssn) {
    const std::string d = sctptest::dataChunk(tsn, ssn, payload);
    return stream.handleData(reinterpret_cast<const uint8_t*>(d.data()), sctptest::chunkLength(d))
        .accepted;
  };
  // Everything after the first chunk, until the stream takes no more.
  uint32_t tsn = first + 1;
  while (give(tsn, uint16_t(tsn - first)))
    tsn++;
  const uint32_t queued = tsn - first - 1;
  ASSERT_GT(queued, 5000u);
  EXPECT_LT(stream.receiveWindow(), 2 * payload.size());

  ASSERT_TRUE(give(first, 0));
  // The queue drained into the byte stream up to the refused chunk.
  rdr::InStream& in = stream;
  uint64_t read = 0;
  while (in.check(false, 1)) {
    read += uint64_t(in.nUnread());
    in.advance(in.nUnread());
    stream.setCheckpoint();
  }
  EXPECT_EQ(read, uint64_t(queued + 1) * payload.size());
  EXPECT_EQ(stream.receiveWindow(), io::SctpInStream::kInitialWindow);
  EXPECT_TRUE(give(tsn, uint16_t(tsn - first)));
}

}  // namespace
