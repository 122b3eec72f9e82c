#include "rfbenc/HextileEncoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfbenc/impl/checkRect.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace rfb {

namespace {

constexpr int kTile = 16;

// Tile subencoding bits.
constexpr uint8_t kRaw = 1;
constexpr uint8_t kBackgroundSpecified = 2;
constexpr uint8_t kForegroundSpecified = 4;
constexpr uint8_t kAnySubrects = 8;
constexpr uint8_t kSubrectsColoured = 16;

// Distinct pixel values with their counts, in order of first appearance;
// a ninth value means the tile goes out raw.
template <typename P>
struct ColourCount {
  P values[8];
  int counts[8];
  int size = 0;

  // The value's position, or -1 when it would be a ninth distinct value.
  int add(P v) {
    for (int i = 0; i < size; i++) {
      if (values[i] == v) {
        counts[i]++;
        return i;
      }
    }
    if (size == 8) return -1;
    values[size] = v;
    counts[size] = 1;
    return size++;
  }
  // The most frequent value, the first seen on a tie.
  P mostFrequent() const {
    int best = 0;
    for (int i = 1; i < size; i++)
      if (counts[i] > counts[best]) best = i;
    return values[best];
  }
};

// Bit i set where row[i] == v, for the w (at most 16) pixels of a row.
template <typename P>
inline uint32_t rowMask(const P* row, int w, P v) {
#ifdef __SSE2__
  if (w == kTile) {
    const __m128i* at = reinterpret_cast<const __m128i*>(row);
    if constexpr (sizeof(P) == 4) {
      const __m128i b = _mm_set1_epi32(int(v));
      const __m128i c01 = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(at), b),
                                          _mm_cmpeq_epi32(_mm_loadu_si128(at + 1), b));
      const __m128i c23 = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(at + 2), b),
                                          _mm_cmpeq_epi32(_mm_loadu_si128(at + 3), b));
      return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(c01, c23)));
    } else if constexpr (sizeof(P) == 2) {
      const __m128i b = _mm_set1_epi16(short(v));
      return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(
          _mm_cmpeq_epi16(_mm_loadu_si128(at), b), _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), b))));
    } else {
      return uint32_t(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(at), _mm_set1_epi8(char(v)))));
    }
  }
#endif
  uint32_t m = 0;
  for (int i = 0; i < w; i++)
    m |= uint32_t(row[i] == v) << i;
  return m;
}

// Whether coloured subrectangles look smaller than the raw tile's size
// divided by share. A pixel that differs from its left and upper
// neighbours starts a subrectangle in any encoding of the tile; their share
// among every 7th pixel tells what the subrectangles would cost.
template <typename P>
bool subrectsLookSmall(const P* px, int w, int h, int share) {
  const int n = w * h;
  const int bpp = int(sizeof(P));
  // At most n / 7 + 1 sample points count, so past this the answer is no.
  const int most = (n / 7 + 1) * bpp;
  int checks = 0, fresh = 0;
  for (int i = w, x = 0; i < n; i += 7, x += 7) {
    while (x >= w)
      x -= w;
    if (x == 0) continue;
    checks++;
    if (px[i] != px[i - 1] && px[i] != px[i - w] && ++fresh * share * (bpp + 2) > most)
      return false;
  }
  // (fresh / checks) n (bpp + 2) bytes of subrectangles against n bpp.
  return fresh * share * (bpp + 2) <= checks * bpp;
}

// Raw (1), solid (0), two colours (AnySubrects) or coloured subrectangles,
// however many colours the tile holds; coloured subrectangles that come out
// larger than the raw tile make it raw after all. The choice is made
// cheaply, as most tiles are photographs' (raw) or one colour: eight probes
// first, then a row at a time for one colour, then every 7th pixel. Nine
// colours among the first twelve of those make the tile raw at once unless
// the probes found it smooth. Nine among more are tried as subrectangles
// when they look smaller than half the raw tile over a background that
// holds half the sample (text), or without one only where the probes found
// the colours smooth and they look smaller than a sixth (a photograph's
// tiles cost more time than they save).
template <typename P>
uint8_t testTileType(const P* px, int w, int h, P* bg, P* fg) {
  const int n = w * h;
  // Of eight probes spread over a whole tile, those that differ from both
  // their neighbours; a part tile is not probed.
  const bool probed = w == kTile && h == kTile;
  int fresh = 0;
  if (probed) {
    static constexpr uint8_t kProbes[8] = {0x23, 0x5b, 0x76, 0x9d, 0xb2, 0xc9, 0xe5, 0xfe};
    for (uint8_t at : kProbes) {
      const P v = px[at];
      fresh += int(v != px[at - 1]) & int(v != px[at - kTile]);
    }
    // A photograph's tile.
    if (fresh >= 7) return kRaw;
  }
  if (w == kTile) {
    int y = 0;
    while (y < h && rowMask(px + y * kTile, kTile, px[0]) == 0xFFFF)
      y++;
    if (y == h) {
      *bg = px[0];
      return 0;
    }
  }
  ColourCount<P> sample;
  int seen = 0;
  bool many = false;
  for (int i = 0; i < n; i += 7, seen++) {
    if (sample.add(px[i]) < 0) {
      // Unless the probes found smooth colours (a gradient across).
      if (seen < 12 && (!probed || fresh > 2)) return kRaw;
      many = true;
      break;
    }
  }
  if (many || sample.size > 2) {
    int share = 2;
    if (many) {
      const int top = *std::max_element(sample.counts, sample.counts + sample.size);
      if (top * 2 < seen) {
        if (probed && fresh > 2) return kRaw;
        share = 6;
      }
    }
    if (!subrectsLookSmall(px, w, h, share)) return kRaw;
    *bg = sample.mostFrequent();
    return kAnySubrects | kSubrectsColoured;
  }
  ColourCount<P> all;
  P last = px[0];
  int lastIndex = all.add(last);
  for (int i = 1; i < n; i++) {
    // Runs are common: count them without a search.
    if (px[i] == last) {
      all.counts[lastIndex]++;
      continue;
    }
    last = px[i];
    lastIndex = all.add(last);
    if (lastIndex < 0) {
      // More colours than the sample showed: one of its two is the
      // background.
      *bg = all.mostFrequent();
      return kAnySubrects | kSubrectsColoured;
    }
  }
  if (all.size == 1) {
    *bg = all.values[0];
    return 0;
  }
  if (all.size == 2) {
    // values[0] is pixel 0's value, which wins a tie.
    bool firstIsBg = all.counts[0] >= all.counts[1];
    *bg = all.values[firstIsBg ? 0 : 1];
    *fg = all.values[firstIsBg ? 1 : 0];
    return kAnySubrects;
  }
  *bg = all.mostFrequent();
  return kAnySubrects | kSubrectsColoured;
}

// Writes the subrectangle count and the subrectangles to out; -1 when they
// would take more than the raw tile (which also keeps the count below 256).
// Each subrectangle starts at the first pixel not yet covered and is the
// larger of its colour's run across and down and the run down and across.
// Overwrites the pixels of each subrectangle below its first row with bg.
template <typename P>
int encodeTile(P* px, int w, int h, uint8_t type, uint8_t* out, P bg) {
  const int bpp = int(sizeof(P));
  const int limit = w * h * bpp;
  const uint32_t rowBits = (uint32_t(1) << w) - 1;
  out[0] = 0;
  int len = 1;
  for (int y = 0; y < h; y++) {
    P* row = px + y * w;
    uint32_t todo = ~rowMask(row, w, bg) & rowBits;
    while (todo) {
      const int x = std::countr_zero(todo);
      const P p = row[x];
      const uint32_t same = rowMask(row, w, p) >> x;
      // Bits past the row are clear, so the run stops at its end.
      const int sw = std::countr_one(same);
      const uint32_t run = ((uint32_t(1) << sw) - 1) << x;
      int sh = 1;
      uint32_t below = y + 1 < h ? rowMask(row + w, w, p) : 0;
      while ((below & run) == run) {
        sh++;
        below = y + sh < h ? rowMask(row + sh * w, w, p) : 0;
      }
      int rw = sw, rh = sh;
      if (below >> x & 1) {
        // The column goes on below the run: take it, as wide as it stays.
        uint32_t cols = run >> x;
        int vh = sh;
        while (y + vh < h && row[vh * w + x] == p) {
          cols &= rowMask(row + vh * w, w, p) >> x;
          vh++;
        }
        const int vw = std::countr_one(cols);
        if (sw * sh < vw * vh) {
          rw = vw;
          rh = vh;
        }
      }
      out[0]++;
      if (type & kSubrectsColoured) {
        if (len + bpp + 2 > limit) return -1;
        memcpy(out + len, &p, bpp);
        len += bpp;
      } else if (len + 2 > limit) {
        return -1;
      }
      out[len++] = uint8_t(x << 4 | y);
      out[len++] = uint8_t((rw - 1) << 4 | (rh - 1));
      for (int r = 1; r < rh; r++)
        std::fill_n(row + r * w + x, rw, bg);
      todo &= ~(((uint32_t(1) << rw) - 1) << x);
    }
  }
  return len;
}

template <typename P>
void writeHextile(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb) {
  const int bpp = int(sizeof(P));
  P tile[kTile * kTile];
  uint8_t subrects[kTile * kTile * sizeof(P)];
  P lastBg = 0, lastFg = 0;
  bool bgValid = false, fgValid = false;

  for (int ty = rect.tl.y; ty < rect.br.y; ty += kTile) {
    const int th = std::min(kTile, rect.br.y - ty);
    for (int tx = rect.tl.x; tx < rect.br.x; tx += kTile) {
      const int tw = std::min(kTile, rect.br.x - tx);
      const Rect t(tx, ty, tx + tw, ty + th);
      pb.getImage(tile, t, 0);

      P bg = 0, fg = 0;
      uint8_t type = testTileType(tile, tw, th, &bg, &fg);
      if (type == kRaw) {
        os.writeU8(kRaw);
        os.writeBytes(tile, tw * th * bpp);
        bgValid = fgValid = false;
        continue;
      }
      if (!bgValid || lastBg != bg) type |= kBackgroundSpecified;
      int len = 0;
      if (type & kAnySubrects) {
        if (type & kSubrectsColoured) {
          fgValid = false;
        } else if (!fgValid || lastFg != fg) {
          type |= kForegroundSpecified;
          lastFg = fg;
          fgValid = true;
        }
        len = encodeTile(tile, tw, th, type, subrects, bg);
        if (len < 0) {
          // encodeTile has painted over part of the tile.
          pb.getImage(tile, t, 0);
          os.writeU8(kRaw);
          os.writeBytes(tile, tw * th * bpp);
          bgValid = fgValid = false;
          continue;
        }
      }
      os.writeU8(type);
      if (type & kBackgroundSpecified) os.writeBytes(&bg, bpp);
      if (type & kForegroundSpecified) os.writeBytes(&fg, bpp);
      if (type & kAnySubrects) os.writeBytes(subrects, len);
      lastBg = bg;
      bgValid = true;
    }
  }
}

}  // namespace

HextileEncoder::HextileEncoder(EncoderCallback* writer_, int encoding_)
    : Encoder(writer_, encoding_) {}

std::unique_ptr<Encoder> HextileEncoder::create(EncoderCallback* writer, int encoding) {
  return std::unique_ptr<Encoder>(new HextileEncoder(writer, encoding));
}

void HextileEncoder::writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                                   PixelBuffer&) {
  checkRectInside(rect, pb);
  if (rect.isEmpty()) return;
  switch (pb.getPF().bpp) {
    case 8:
      writeHextile<uint8_t>(rect, os, pb);
      break;
    case 16:
      writeHextile<uint16_t>(rect, os, pb);
      break;
    case 32:
      writeHextile<uint32_t>(rect, os, pb);
      break;
    default:
      break;
  }
}

}  // namespace rfb
