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

// The pixels of value v.
template <typename P>
int countOf(const P* px, int n, P v) {
  int count = 0;
  for (int i = 0; i < n; i++)
    count += px[i] == v;
  return count;
}

// Raw, solid (0), two colours (AnySubrects) or coloured subrectangles,
// whichever of them may be the smallest; encodeTile still falls back to
// raw when the subrectangles turn out larger. Any number of colours may go
// as coloured subrectangles: anti-aliased text holds many, on a background
// that covers most of the tile.
template <typename P>
uint8_t testTileType(const P* px, int w, int h, P* bg, P* fg) {
  const int n = w * h;
  // A pixel unlike its left and its upper neighbour is the top left corner
  // of a subrectangle unless it is background. Where such pixels are many
  // the subrectangles would take about as much as the raw tile, or more:
  // the tile is photographic and goes raw. Every 7th pixel tells most such
  // tiles at once.
  int sampled = 0, sampledCorners = 0;
  for (int i = w + 1, x = 1; i < n; i += 7, x += 7) {
    while (x >= w)
      x -= w;
    if (x == 0) continue;
    sampled++;
    sampledCorners += (px[i] != px[i - 1]) & (px[i] != px[i - w]);
    if (sampledCorners >= 8 && sampledCorners * 2 > sampled) return kRaw;
  }

  const P first = px[0];
  const int firstCount = countOf(px, n, first);
  if (firstCount == n) {
    *bg = first;
    return 0;
  }
  int at = 1;
  while (px[at] == first)
    at++;
  const P second = px[at];
  const int secondCount = countOf(px, n, second);
  if (firstCount + secondCount == n) {
    // The first pixel's value wins a tie.
    const bool firstIsBg = firstCount >= secondCount;
    *bg = firstIsBg ? first : second;
    *fg = firstIsBg ? second : first;
    return kAnySubrects;
  }

  // The background: the most frequent of the first two values and those
  // of the last pixel and the middle one, which between them hold a text
  // tile's background.
  P b = firstCount >= secondCount ? first : second;
  int bCount = std::max(firstCount, secondCount);
  for (const P v : {px[n - 1], px[n / 2]}) {
    if (v == first || v == second || v == b) continue;
    const int count = countOf(px, n, v);
    if (count > bCount) {
      b = v;
      bCount = count;
    }
  }
  *bg = b;

  // Every corner that is not background starts a subrectangle of its own.
  // Past half of what the raw tile's bytes buy, the search costs more than
  // the few bytes it would save.
  int corners = first != b;
  for (int x = 1; x < w; x++)
    corners += (px[x] != b) & (px[x] != px[x - 1]);
  for (int y = 1; y < h; y++) {
    const P* row = px + y * w;
    corners += (row[0] != b) & (row[0] != row[-w]);
    for (int x = 1; x < w; x++)
      corners += (row[x] != b) & (row[x] != row[x - 1]) & (row[x] != row[x - w]);
  }
  const int maxSubrects = n * int(sizeof(P)) / (int(sizeof(P)) + 2);
  if (corners * 2 > maxSubrects) return kRaw;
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
