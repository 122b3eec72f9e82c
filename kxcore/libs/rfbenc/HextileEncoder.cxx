#include "rfbenc/HextileEncoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "rdr/OutStream.h"
#include "rfb/PixelBuffer.h"
#include "rfbenc/impl/checkRect.h"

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

// Raw (1), solid (0), two colours (AnySubrects) or coloured subrectangles.
// Every 7th pixel is looked at first, so that most photographic tiles are
// recognised without a full pass.
template <typename P>
uint8_t testTileType(const P* px, int w, int h, P* bg, P* fg) {
  const int n = w * h;
  ColourCount<P> sample;
  for (int i = 0; i < n; i += 7)
    if (sample.add(px[i]) < 0) return kRaw;
  if (sample.size > 2) {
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
    if (lastIndex < 0) return kRaw;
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
// Overwrites the pixels of each subrectangle below its first row with bg.
template <typename P>
int encodeTile(P* px, int w, int h, uint8_t type, uint8_t* out, P bg) {
  const int bpp = int(sizeof(P));
  const int limit = w * h * bpp;
  out[0] = 0;
  int len = 1;
  for (int y = 0; y < h; y++) {
    P* row = px + y * w;
    for (int x = 0; x < w;) {
      const P p = row[x];
      if (p == bg) {
        x++;
        continue;
      }
      int sw = 1;
      while (x + sw < w && row[x + sw] == p)
        sw++;
      int sh = 1;
      while (y + sh < h) {
        const P* below = row + sh * w + x;
        int i = 0;
        while (i < sw && below[i] == p)
          i++;
        if (i < sw) break;
        sh++;
      }
      int rw = sw, rh = sh;
      if (y + sh < h) {
        int vh = sh;
        while (y + vh < h && row[vh * w + x] == p)
          vh++;
        if (vh > sh) {
          int vw = 1;
          while (vw < sw) {
            int r = sh;
            while (r < vh && row[r * w + x + vw] == p)
              r++;
            if (r < vh) break;
            vw++;
          }
          if (sw * sh < vw * vh) {
            rw = vw;
            rh = vh;
          }
        }
      }
      out[0]++;
      if (type & kSubrectsColoured) {
        if (len + bpp > limit) return -1;
        memcpy(out + len, &p, bpp);
        len += bpp;
      }
      if (len + 2 > limit) return -1;
      out[len++] = uint8_t(x << 4 | y);
      out[len++] = uint8_t((rw - 1) << 4 | (rh - 1));
      for (int r = 1; r < rh; r++)
        std::fill_n(row + r * w + x, rw, bg);
      x += rw;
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
