/*
 * Tests the JRLE encoder by taking its output apart and decoding it as a peer would. Painted
 * framebuffers mix noisy photo content with two-colour text so that both kinds of run appear.
 * parseRuns cuts each encoded body into runs and throws on malformed data; checkRuns then decodes
 * the runs in order and compares them with the source pixels. The order matters because the JPEG
 * decoder keeps its tables from one run to the next.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "EncoderTestSupport.h"
#include "JpegTestSupport.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "rdr/MemOutStream.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelFormat.h"
#include "rfb/Region.h"
#include "rfb/TransPixelBuffer.h"
#include "rfbenc/JrleEncoder.h"
#include "rfbenc/encoderParams.h"

namespace {

using jpegtest::Bytes;

// One run of a JRLE body: its rectangle, kind and body (from the quality
// byte or the length prefix on).
struct JrleRun {
  rfb::Rect rect;
  // 0 is a JPEG image, 1 a ZRLE body behind a four-byte length.
  int kind;
  Bytes body;
};

// Splits a body into its runs the way a peer reads it.
std::vector<JrleRun> parseRuns(const Bytes& b, const rfb::Rect& rect, int major) {
  std::vector<JrleRun> runs;
  size_t p = 0;
  auto need = [&](size_t n) {
    if (p + n > b.size()) throw std::runtime_error("body too short");
  };
  for (int y = rect.tl.y; y < rect.br.y; y += 16) {
    // The last band may be short: rows 3 to 29 give one band of 16 rows and one of 10.
    const int bottom = std::min(y + 16, rect.br.y);
    for (int x = rect.tl.x; x < rect.br.x;) {
      need(3);
      // Big-endian, so the bytes 0x00 0x20 stand for a run 32 pixels wide.
      const int w = (b[p] << 8) | b[p + 1];
      const int kind = b[p + 2];
      p += 3;
      // A width of zero would leave x where it is and the loop would not end.
      if (w <= 0 || x + w > rect.br.x) throw std::runtime_error("bad run width");
      const size_t start = p;
      if (kind == 0) {
        // A JPEG run has no length, so its end is found from its markers. start stays in front of
        // the quality byte, which therefore remains in the run's body.
        const size_t image = major > 5 ? p + 1 : p;
        const size_t end = jpegtest::imageEnd(b, image);
        if (end == 0) throw std::runtime_error("no whole JPEG image");
        p = end;
      } else if (kind == 1) {
        need(4);
        const size_t len =
            (size_t(b[p]) << 24) | (size_t(b[p + 1]) << 16) | (size_t(b[p + 2]) << 8) | b[p + 3];
        p += 4;
        need(len);
        p += len;
      } else {
        throw std::runtime_error("bad run kind");
      }
      runs.push_back(
          {rfb::Rect(x, y, x + w, bottom), kind, Bytes(b.begin() + start, b.begin() + p)});
      x += w;
    }
  }
  if (p != b.size()) throw std::runtime_error("bytes after the last band");
  return runs;
}

// Continuous tone: a slow slope with noise in every channel.
rfb::Rgb photoColour(int x, int y) {
  // The base runs from 60 to 99 and then falls back, and each channel gets its own noise of -4 to
  // 4, so values stay within 56 to 103. At y = 1 the base is 93 at x = 4 and 60 at x = 5.
  const uint32_t hsh = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
  const int base = 60 + (x * 7 + y * 5) % 40;
  return rfb::Rgb(base + int(hsh % 9) - 4, base + int((hsh >> 8) % 9) - 4,
                  base + int((hsh >> 16) % 9) - 4);
}

// Text: black strokes on white.
rfb::Rgb textColour(int x, int y) {
  return (x % 5 == 1 || y % 7 == 3) ? rfb::Rgb(0, 0, 0) : rfb::Rgb(255, 255, 255);
}

// Fills fb with photo content, except the columns from textFrom on.
void paint(rfb::ManagedPixelBuffer& fb, int textFrom) {
  const rfb::PixelFormat& pf = fb.getPF();
  for (int y = 0; y < fb.height(); y++) {
    for (int x = 0; x < fb.width(); x++) {
      rfb::Rgb c = x >= textFrom ? textColour(x, y) : photoColour(x, y);
      enctest::putPixel(fb, x, y, pf.pixelFromRgb(c, nullptr));
    }
  }
}

// Mean absolute difference per channel between decoded RGB and the pixels of r in fb, which are
// first converted to RGB. rgb must hold r.area() pixels, row by row from the corner of r.
double meanError(const Bytes& rgb, const rfb::Rect& r, rfb::PixelBuffer& fb) {
  double sum = 0;
  const Bytes px = enctest::pixelsOf(fb, r);
  const int bytes = fb.getPF().bpp / 8;
  for (size_t i = 0; i < size_t(r.area()); i++) {
    uint32_t v = 0;
    memcpy(&v, &px[i * bytes], size_t(bytes));
    rfb::Rgba c;
    fb.getPF().rgbaFromPixel(v, c, nullptr);
    sum += std::abs(rgb[3 * i] - c.red) + std::abs(rgb[3 * i + 1] - c.green) +
           std::abs(rgb[3 * i + 2] - c.blue);
  }
  return sum / (3.0 * double(r.area()));
}

// Decodes every run as the peer would and checks it against the source:
// ZRLE runs exactly in the viewer's format, JPEG runs (of noisy sawtooth
// content, measured 6 to 7.3) within a mean of 9.
void checkRuns(const std::vector<JrleRun>& runs, rfb::PixelBuffer& viewer, rfb::PixelBuffer& native,
               int major) {
  // One decoder of each sort serves all the runs, so pass them in the order they were encoded.
  enctest::ZrlePeer zrle;
  jpegtest::PeerDecoder jpeg;
  for (const JrleRun& run : runs) {
    SCOPED_TRACE(testing::Message() << "run at " << run.rect.tl.x << "," << run.rect.tl.y);
    if (run.kind == 1) {
      EXPECT_EQ(
          zrle.decode(run.body, run.rect.width(), run.rect.height(), viewer.getPF(), major, true),
          enctest::pixelsOf(viewer, run.rect));
      continue;
    }
    size_t start = 0;
    // From generation 6 on, the tables are rebuilt from quality 50, the value the leading byte
    // must have. Before that, -1 installs nothing and the tables come from this image or an
    // earlier one.
    if (major > 5) {
      EXPECT_EQ(run.body[0], 50);
      start = 1;
    }
    EXPECT_FALSE(jpegtest::scanMarkers(run.body, start).jfif);
    Bytes rgb;
    int w = 0, h = 0;
    // A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_TRUE(jpeg.decode(run.body.data() + start, run.body.size() - start, major > 5 ? 50 : -1,
                            rgb, w, h));
    // meanError indexes rgb by the run's area, so the size has to match first.
    ASSERT_EQ(w, run.rect.width());
    ASSERT_EQ(h, run.rect.height());
    EXPECT_LT(meanError(rgb, run.rect, native), 9.0);
  }
}

// One table entry: what to paint, which rectangle to encode and the runs expected from it, band by
// band from left to right.
struct Layout {
  const char* name;
  rfb::PixelFormat native;
  rfb::Rect fbRect;
  int textFrom;  // first text column
  rfb::Rect rect;
  std::vector<int> kinds;   // per run, in order
  std::vector<int> widths;  // per run
};

// How blocks become runs: photo blocks JPEG, text ZRLE, neighbours of one
// kind joined within a band, bands of 16 rows or what is left.
TEST(JrleEncoder, BlocksJoinIntoRunsPerBand) {
  const rfb::PixelFormat& rgb888 = rfb::PixelFormat::native24();
  // In the last case the blocks start at x = 5, 21, 37 and 53. The third holds text only in
  // columns 50 to 52 and still goes as JPEG, so three blocks join into a run of 48 and the fourth
  // is a text run of 16. The 26 rows make two bands, hence the pattern twice.
  const Layout cases[] = {
      {"photo, photo, text",
       rgb888,
       rfb::Rect(0, 0, 40, 16),
       32,
       rfb::Rect(0, 0, 40, 16),
       {0, 1},
       {32, 8}},
      {"three bands",
       rgb888,
       rfb::Rect(0, 0, 16, 40),
       16,
       rfb::Rect(0, 0, 16, 40),
       {0, 0, 0},
       {16, 16, 16}},
      {"depth 8: all ZRLE",
       rfb::PixelFormat(),
       rfb::Rect(0, 0, 40, 40),
       40,
       rfb::Rect(0, 0, 40, 40),
       {1, 1, 1},
       {40, 40, 40}},
      {"text, then photo, off the grid",
       rgb888,
       rfb::Rect(0, 0, 70, 30),
       50,
       rfb::Rect(5, 3, 69, 29),
       {0, 1, 0, 1},
       {48, 16, 48, 16}},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.name);
    rfb::ManagedPixelBuffer fb(c.native, c.fbRect);
    paint(fb, c.textFrom);
    // Generation 4, so JPEG runs have no quality byte; parseRuns and checkRuns are given the same
    // number.
    enctest::RecordingWriter writer(4);
    rfb::JrleEncoder enc(&writer, 22);
    rdr::MemOutStream os;
    enc.writeRectData(c.rect, os, fb, fb);
    const Bytes body(reinterpret_cast<const uint8_t*>(os.data()),
                     reinterpret_cast<const uint8_t*>(os.data()) + os.length());
    std::vector<JrleRun> runs;
    ASSERT_NO_THROW(runs = parseRuns(body, c.rect, 4));
    std::vector<int> kinds, widths;
    for (const JrleRun& r : runs) {
      kinds.push_back(r.kind);
      widths.push_back(r.rect.width());
    }
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(widths, c.widths);
    checkRuns(runs, fb, fb, 4);
  }
}

// On every generation ZRLE runs carry their length and are in the viewer's
// format (colour-map viewers included), whatever "JrleReducedFormat" says;
// JPEG runs lead with the quality byte on generation 6.
TEST(JrleEncoder, RunsDecodeOnEveryGeneration) {
  ASSERT_TRUE(rfb::jrleReducedFormatParam().setParam("bgr233", plat::kPriorityPreference));
  rfb::ManagedPixelBuffer native(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 40));
  paint(native, 32);
  // Both rectangles reach across column 32, where the text begins, so each has photo and text
  // blocks. The second also starts off the 16-pixel grid.
  const rfb::Rect rects[] = {rfb::Rect(0, 0, 64, 40), rfb::Rect(8, 4, 60, 36)};
  for (const rfb::PixelFormat& viewerPF : {rfb::PixelFormat::rgb565(), rfb::PixelFormat::pal8()}) {
    SCOPED_TRACE(int(viewerPF.bpp));
    // Shows the native pixels in the viewer's format. ZRLE runs are compared with this view, JPEG
    // runs with the native buffer.
    rfb::TransPixelBuffer viewer;
    viewer.setPF(viewerPF);
    viewer.setUnderlying(&native);
    for (int major : {3, 4, 5, 6}) {
      SCOPED_TRACE(major);
      enctest::RecordingWriter writer(major);
      // One encoder writes both rectangles and one set of decoders reads them, so whatever JPEG
      // tables carry over between rectangles is tested too.
      rfb::JrleEncoder enc(&writer, 22);
      std::vector<JrleRun> all;
      for (const rfb::Rect& r : rects) {
        rdr::MemOutStream os;
        enc.writeRectData(r, os, viewer, native);
        const Bytes body(reinterpret_cast<const uint8_t*>(os.data()),
                         reinterpret_cast<const uint8_t*>(os.data()) + os.length());
        std::vector<JrleRun> runs;
        ASSERT_NO_THROW(runs = parseRuns(body, r, major));
        all.insert(all.end(), runs.begin(), runs.end());
      }
      bool sawJpeg = false, sawZrle = false;
      for (const JrleRun& r : all)
        (r.kind == 0 ? sawJpeg : sawZrle) = true;
      // Without both kinds present, one branch of checkRuns would go untested.
      EXPECT_TRUE(sawJpeg && sawZrle);
      checkRuns(all, viewer, native, major);
    }
  }
  // Takes back the setting made at the top, at the same priority, so that later tests do not run
  // with it.
  rfb::jrleReducedFormatParam().unset(plat::kPriorityPreference, false);
}

TEST(JrleEncoder, RectangleOutsideTheFramebufferIsRefused) {
  rfb::ManagedPixelBuffer fb(rfb::PixelFormat::native24(), rfb::Rect(0, 0, 64, 48));
  // Past the right edge (70 in a width of 64), left of the origin, and so close to INT_MAX that
  // adding a block of 16 to the left edge would overflow an int.
  const rfb::Rect cases[] = {rfb::Rect(60, 0, 70, 10), rfb::Rect(-1, 0, 10, 10),
                             rfb::Rect(INT_MAX - 5, 0, INT_MAX, 10)};
  enctest::RecordingWriter writer(6);
  rfb::JrleEncoder enc(&writer, 22);
  for (const rfb::Rect& r : cases) {
    SCOPED_TRACE(r.tl.x);
    rdr::MemOutStream os;
    EXPECT_THROW(enc.writeRectData(r, os, fb, fb), plat::Exception);
    // The refusal has to come before the first byte is written.
    EXPECT_EQ(os.length(), 0);
  }
}

// Edges move outwards to multiples of 16: left 3 and top 5 become 0, right 20 becomes 32 and
// bottom 9 becomes 16.
TEST(JrleEncoder, AlignsToTheSixteenGrid) {
  enctest::RecordingWriter writer(4);
  rfb::JrleEncoder enc(&writer, 22);
  rfb::Region region(rfb::Rect(3, 5, 20, 9));
  enc.alignRegion(region, plat::Point(0, 0));
  EXPECT_TRUE(region.equals(rfb::Region(rfb::Rect(0, 0, 32, 16)))) << region.print();
}

}  // namespace
