#include "svr/EncodeInRuns.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "EncoderTestSupport.h"
#include "io/TaskPool.h"
#include "plat/Exception.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/RectRecorder.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/HextileEncoder.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/RawEncoder.h"
#include "rfbenc/TRLEEncoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace {

constexpr int kW = 320, kH = 240;

// The rectangles and bodies of a recording, to compare two.
std::string contents(const rfb::RectRecorder& r, size_t* rects = nullptr) {
  std::string s;
  if (rects) *rects = 0;
  for (const rfb::RectRecorder* part : r.parts()) {
    for (const rfb::RectRecorder::Entry& e : part->entries()) {
      s += std::to_string(e.rect.tl.x) + "," + std::to_string(e.rect.tl.y) + " " +
           std::to_string(e.rect.width()) + "x" + std::to_string(e.rect.height()) + " " +
           std::to_string(e.encoding) + (e.relative ? "r" : "") + (e.flush ? "f" : "") + ":";
      s.append(reinterpret_cast<const char*>(part->body()) + e.begin, e.end - e.begin);
      s += "|";
      if (rects) ++*rects;
    }
  }
  return s;
}

// Bands of 16 rows over the whole width, then two boxes beside each other.
std::vector<rfb::RgnRect> updateRects() {
  std::vector<rfb::RgnRect> rects;
  for (int y = 0; y < 160; y += 16)
    rects.push_back({0, short(y), kW, short(y + 16)});
  rects.push_back({0, 160, 100, 240});
  rects.push_back({140, 160, kW, 240});
  return rects;
}

struct Kind {
  const char* name;
  int encoding;
  rfb::EncoderFactory factory;
};
const Kind kKinds[] = {{"Raw", 0, &rfb::RawEncoder::create},
                       {"Hextile", 5, &rfb::HextileEncoder::create},
                       {"TRLE", 15, &rfb::TRLEEncoder::create},
                       {"JPEG", 21, &rfb::JpegEncoder::create}};

// In runs on the pool, an update is byte for byte what its encoder writes
// alone, rectangle after rectangle, in every true-colour viewer format; a
// rectangle written afterwards (the drawn cursor) still comes last.
TEST(EncodeInRuns, RunsGiveTheEncodersOwnBytes) {
  auto native = enctest::syntheticBuffer(rfb::PixelFormat::native24(), kW, kH, 3);
  const std::vector<rfb::RgnRect> rects = updateRects();
  io::TaskPool pool(3);
  for (const Kind& k : kKinds) {
    for (const enctest::ViewerFormat& vf : enctest::trueColourFormats()) {
      SCOPED_TRACE(std::string(k.name) + ", viewer " + vf.name);
      std::unique_ptr<rfb::TransPixelBuffer> translated = enctest::viewedAs(vf.pf, native.get());
      rfb::PixelBuffer& viewer = *translated;

      rfb::RectRecorder alone(4096, 12, 3);
      std::unique_ptr<rfb::Encoder> serial = k.factory(&alone, k.encoding);
      const rfb::Rect cursor(30, 40, 46, 56);
      for (const rfb::RgnRect& r : rects)
        serial->writeRect(rfb::Rect(r), viewer, *native);
      serial->writeRect(cursor, viewer, *native);

      rfb::RectRecorder inRuns(4096, 12, 3);
      std::unique_ptr<rfb::Encoder> enc = k.factory(&inRuns, k.encoding);
      ASSERT_TRUE(svr::encodeInRuns(*enc, rects, vf.pf, viewer, *native, inRuns, pool, 4096));
      enc->writeRect(cursor, viewer, *native);
      size_t n = 0;
      EXPECT_TRUE(contents(inRuns, &n) == contents(alone));
      EXPECT_EQ(n, rects.size() + 1);
      EXPECT_EQ(inRuns.bytesWritten(), alone.bytesWritten());
    }
  }
}

// A recording cleared and filled again, its parts' memory reused, holds
// exactly the new update: nothing of the earlier one is left in its parts.
TEST(EncodeInRuns, AReusedRecordingHoldsOnlyTheNewUpdate) {
  const std::vector<rfb::RgnRect> rects = updateRects();
  io::TaskPool pool(3);
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    rfb::RectRecorder inRuns(4096, 12, 3);
    for (int seed : {3, 11, 12}) {
      SCOPED_TRACE(seed);
      // Fresh, as the serial one: an encoder may carry state (JPEG tables).
      std::unique_ptr<rfb::Encoder> enc = k.factory(&inRuns, k.encoding);
      auto native = enctest::syntheticBuffer(rfb::PixelFormat::native24(), kW, kH, seed);
      rfb::RectRecorder alone(4096, 12, 3);
      std::unique_ptr<rfb::Encoder> serial = k.factory(&alone, k.encoding);
      // The last update a smaller one: its runs are fewer than the parts kept.
      const size_t n = seed == 12 ? 2 : rects.size();
      for (size_t i = 0; i < n; i++)
        serial->writeRect(rfb::Rect(rects[i]), *native, *native);
      inRuns.clear();
      ASSERT_TRUE(svr::encodeInRuns(*enc, std::span(rects.data(), n), native->getPF(), *native,
                                    *native, inRuns, pool, 4096));
      EXPECT_TRUE(contents(inRuns) == contents(alone));
      EXPECT_EQ(inRuns.bytesWritten(), alone.bytesWritten());
    }
  }
}

// Where runs would not pay, or the encoder has no twin, nothing is written
// and the caller encodes as usual.
TEST(EncodeInRuns, NothingWrittenWhereRunsDoNotApply) {
  struct Case {
    const char* name;
    const Kind kind;
    int threads;
    int64_t minPixels;
  };
  const Case cases[] = {
      {"a pool without threads", {"Hextile", 5, &rfb::HextileEncoder::create}, 0, 4096},
      {"an update below two runs", {"Hextile", 5, &rfb::HextileEncoder::create}, 3, kW * kH},
      {"an encoder with state between rectangles", {"ZRLE", 16, &rfb::ZRLEEncoder::create}, 3, 4096},
  };
  auto native = enctest::syntheticBuffer(rfb::PixelFormat::native24(), kW, kH, 5);
  const std::vector<rfb::RgnRect> rects = updateRects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    io::TaskPool pool(c.threads);
    rfb::RectRecorder recording(4096, 12, 3);
    std::unique_ptr<rfb::Encoder> enc = c.kind.factory(&recording, c.kind.encoding);
    EXPECT_FALSE(svr::encodeInRuns(*enc, rects, native->getPF(), *native, *native, recording,
                                   pool, c.minPixels));
    size_t n = 0;
    contents(recording, &n);
    EXPECT_EQ(n, 0u);
  }
}

// A rectangle that fails in a later run ends the whole update with its
// error, once every run has ended.
TEST(EncodeInRuns, AFailingRunsErrorReachesTheCaller) {
  auto native = enctest::syntheticBuffer(rfb::PixelFormat::native24(), kW, kH, 9);
  std::vector<rfb::RgnRect> rects = updateRects();
  rects.push_back({0, 230, kW, 250});  // below the buffer
  io::TaskPool pool(3);
  rfb::RectRecorder recording(4096, 12, 3);
  rfb::HextileEncoder enc(&recording, 5);
  EXPECT_THROW(svr::encodeInRuns(enc, rects, native->getPF(), *native, *native, recording, pool,
                                 4096),
               plat::Exception);
}

}  // namespace
