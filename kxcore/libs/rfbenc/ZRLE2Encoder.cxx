#include "rfbenc/ZRLE2Encoder.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "rfb/PixelBuffer.h"
#include "rfbenc/EncoderCallback.h"
#include "rfbenc/XrleEncodeTile.h"
#include "rfbenc/XrleFilterTile.h"
#include "rfbenc/encoderParams.h"
#include "rfbenc/impl/checkRect.h"
#include "rfbenc/impl/xrleSimd.h"

namespace rfb {

namespace {

// Automatic levels: fast for 32-bit pixels, which are the bulk, stronger
// for the small formats of slow links.
constexpr int kAutoLevel32 = -3;
constexpr int kAutoLevelOther = 7;
constexpr int kLengthPrefixRoom = 32768;
constexpr int kTileSize = 64;

// Byte positions of 8-bit red, green and blue and of the spare byte in a
// 4-byte pixel of pf, for the colour transform; false when unknown.
bool transformIndexes(const PixelFormat& pf, XrleTileState& s) {
  s.redIndex = s.greenIndex = s.blueIndex = s.spareIndex = -1;
  if (pf.bpp != 32 || pf.redMax != 255 || pf.greenMax != 255 || pf.blueMax != 255) return false;
  const int shifts[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  int at[3];
  for (int i = 0; i < 3; i++) {
    if (shifts[i] % 8 != 0 || shifts[i] > 24) return false;
    at[i] = pf.bigEndian ? 3 - shifts[i] / 8 : shifts[i] / 8;
  }
  if (at[0] == at[1] || at[0] == at[2] || at[1] == at[2]) return false;
  s.redIndex = at[0];
  s.greenIndex = at[1];
  s.blueIndex = at[2];
  s.spareIndex = 6 - at[0] - at[1] - at[2];
  return true;
}

// A step between neighbours this small in every byte is a smooth change.
constexpr int kSmallStep = 4;

bool smallStep(uint32_t a, uint32_t b) {
  for (int k = 0; k < 32; k += 8) {
    const int d = int((a >> k) & 0xFF) - int((b >> k) & 0xFF);
    if (d > kSmallStep || d < -kSmallStep) return false;
  }
  return true;
}

struct EdgeCounts {
  int equal = 0;    // pixels equal to their left and upper neighbours
  int changes = 0;  // the others
  int small = 0;    // of those, within a small step of the neighbour
};

#if defined(__x86_64__) && defined(__GNUC__)
#define ZRLE2_COUNT_AVX2 1
// The 8-pixel steps of countRow below, from pixel x; returns where it
// stopped.
__attribute__((target("avx2"))) int countRowAvx2(const uint8_t* row, const uint8_t* above, int x,
                                                 int w, EdgeCounts& c) {
  const __m256i step = _mm256_set1_epi8(char(kSmallStep));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_cmpeq_epi8(zero, zero);
  __m256i equal = zero, small = zero;
  const int from = x;
  for (; x + 8 <= w; x += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(x) * 4));
    const __m256i l =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(x) * 4 - 4));
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + size_t(x) * 4));
    const __m256i eqL = _mm256_cmpeq_epi32(v, l);
    const __m256i eqU = _mm256_cmpeq_epi32(v, u);
    // As in the SSE2 steps of countRow.
    const __m256i ref = _mm256_blendv_epi8(l, u, eqL);
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(v, ref), _mm256_subs_epu8(ref, v));
    const __m256i within =
        _mm256_cmpeq_epi32(_mm256_cmpeq_epi8(_mm256_subs_epu8(diff, step), zero), ones);
    const __m256i both = _mm256_and_si256(eqL, eqU);
    equal = _mm256_sub_epi32(equal, both);
    small = _mm256_sub_epi32(small, _mm256_andnot_si256(both, within));
  }
  alignas(32) int lanes[2][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), equal);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), small);
  int e = 0, sm = 0;
  for (int k = 0; k < 8; k++) {
    e += lanes[0][k];
    sm += lanes[1][k];
  }
  c.equal += e;
  c.changes += (x - from) - e;
  c.small += sm;
  return x;
}
#endif

// Counts pixels 1..w-1 of row against their left and upper neighbours.
void countRow(const uint8_t* row, const uint8_t* above, int w, EdgeCounts& c) {
  int x = 1;
#ifdef ZRLE2_COUNT_AVX2
  if (xrleSimdLevel() >= 2) x = countRowAvx2(row, above, x, w, c);
#endif
#if defined(__SSE2__)
  const int from = x;
  const __m128i step = _mm_set1_epi8(char(kSmallStep));
  const __m128i zero = _mm_setzero_si128();
  __m128i equal = zero, small = zero;
  for (; x + 4 <= w; x += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x) * 4));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + size_t(x) * 4 - 4));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + size_t(x) * 4));
    const __m128i eqL = _mm_cmpeq_epi32(v, l);
    const __m128i eqU = _mm_cmpeq_epi32(v, u);
    // The neighbour a change is measured against: the left one unless the
    // pixel equals it.
    const __m128i ref = _mm_or_si128(_mm_and_si128(eqL, u), _mm_andnot_si128(eqL, l));
    const __m128i diff = _mm_or_si128(_mm_subs_epu8(v, ref), _mm_subs_epu8(ref, v));
    const __m128i within = _mm_cmpeq_epi32(_mm_cmpeq_epi8(_mm_subs_epu8(diff, step), zero),
                                           _mm_cmpeq_epi8(zero, zero));
    // A true lane is all ones: subtracting it counts one.
    const __m128i both = _mm_and_si128(eqL, eqU);
    equal = _mm_sub_epi32(equal, both);
    small = _mm_sub_epi32(small, _mm_andnot_si128(both, within));
  }
  alignas(16) int lanes[2][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), equal);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), small);
  const int e = lanes[0][0] + lanes[0][1] + lanes[0][2] + lanes[0][3];
  c.equal += e;
  c.changes += (x - from) - e;
  c.small += lanes[1][0] + lanes[1][1] + lanes[1][2] + lanes[1][3];
#endif
  for (; x < w; x++) {
    uint32_t v, left, up;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    std::memcpy(&left, row + size_t(x) * 4 - 4, 4);
    std::memcpy(&up, above + size_t(x) * 4, 4);
    if (v == left && v == up) {
      c.equal++;
    } else {
      c.changes++;
      c.small += smallStep(v, v != left ? left : up);
    }
  }
}

// Whether the w x h tile (every fourth row looked at) is flat with sharp
// edges: at least half its pixels equal both their left and their upper
// neighbour, and most of the others differ from them by a large step. That
// is text and widgets, which zstd codes better unpredicted, by its matches
// of the same glyph or widget elsewhere: a predictor chosen per tile gives
// the same glyph other bytes in the next tile. Smooth pictures (gradients,
// photographs), whose steps are small, are left to the predictors.
bool flatWithEdges(const uint8_t* pixels, int w, int h) {
  if (w < 2 || h < 2) return false;
  const size_t rowBytes = size_t(w) * 4;
  EdgeCounts c;
  for (int y = 1; y < h; y += 4)
    countRow(pixels + size_t(y) * rowBytes, pixels + size_t(y - 1) * rowBytes, w, c);
  return c.equal >= c.changes && c.small * 2 < c.changes;
}

}  // namespace

ZRLE2Encoder::ZRLE2Encoder(EncoderCallback* writer_, int encoding_)
    : Encoder(writer_, encoding_),
      configuredLevel(zstdLevelParam().getTypedValue()),
      currentLevel(configuredLevel ? configuredLevel : kAutoLevel32),
      zstd(nullptr, kZstdInputBytes, currentLevel),
      mem(0),
      coder(writer_, this, kTileSize, true, false, true),
      tiles(kTileSize),
      lengthPrefix(writer_->protocolMajor() == 3) {}

std::unique_ptr<Encoder> ZRLE2Encoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new ZRLE2Encoder(writer, encoding));
}

void ZRLE2Encoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                                 PixelBuffer&) {
  checkRectInside(rect, pb);
  if (!lengthPrefix) {
    encodeInto(rect, os, pb);
    return;
  }
  mem.reset();
  if (mem.getCapacity() < kLengthPrefixRoom) mem.overrun(kLengthPrefixRoom, 1);
  encodeInto(rect, mem, pb);
  os.writeU32(uint32_t(mem.length()));
  os.writeBytes(mem.data(), mem.length());
}

void ZRLE2Encoder::encodeInto(const Rect& rect, rdr::OutStream& target, PixelBuffer& pb) {
  zstd.setUnderlying(&target);
  if (configuredLevel == 0) {
    const int level = pb.getPF().bpp == 32 ? kAutoLevel32 : kAutoLevelOther;
    if (level != currentLevel) {
      currentLevel = level;
      // Ends the open frame into this rectangle's data.
      zstd.setLevel(level);
    }
  }
  if (pb.getPF().bpp == 32)
    encodeTiles32(rect, zstd, pb);
  else
    coder.encodeRect(rect, zstd, pb);
  zstd.flushBlock(false);
}

void ZRLE2Encoder::encodeTiles32(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb) {
  if (rect.isEmpty()) return;
  XrleTileState& s = tiles;
  s.kind = XrleCoder::cpixelKind(pb.getPF(), writer->protocolMajor());
  s.cp = XrleCoder::cpixelSize(s.kind);
  s.filter = true;
  s.subencoding = 0;
  s.useRle = s.usePalette = s.reused = false;
  const bool transform = transformIndexes(pb.getPF(), s);
  const uint32_t spareMask = xrleSpareMask(s.kind);
  s.pixels = writer->getImageBuf(4, kTileSize * kTileSize + 1, 0, nullptr);
  for (int ty = rect.tl.y; ty < rect.br.y; ty += kTileSize) {
    const int th = std::min(kTileSize, rect.br.y - ty);
    int stride = 0;
    const uint8_t* band = pb.getPixelsR(Rect(rect.tl.x, ty, rect.br.x, ty + th), &stride);
    for (int tx = rect.tl.x; tx < rect.br.x; tx += kTileSize) {
      const int tw = std::min(kTileSize, rect.br.x - tx);
      const uint8_t* src = band + size_t(tx - rect.tl.x) * 4;
      xrleGatherTile32(s, src, stride, tw, th, spareMask);
      s.gathered = false;
      s.estimate = s.cp * tw * th;
      if (!s.solidMade && flatWithEdges(s.pixels, tw, th)) {
        const bool useTransform = transform && s.transformedCost < s.plainCost;
        s.filtered = useTransform ? s.transformed.data() : s.pixels;
        s.filteredSolid = false;
        s.filterFlags = useTransform ? kXrleColourTransform : kXrlePredictNone;
        s.solidMade = s.transformMade = s.plainCostMade = false;
      } else {
        s.filterFlags =
            xrleFilterTile(tw, th, 4, s, s.redIndex, s.greenIndex, s.blueIndex, s.spareIndex);
      }
      xrleWriteTile(s, tw, th, os);
    }
  }
}

void ZRLE2Encoder::reset() {
  zstd.discard();
  coder.resetPalettes();
}

}  // namespace rfb
