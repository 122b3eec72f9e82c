/*
 * Turns encoded rectangle bodies back into pixels and builds the images that tests feed to
 * encoders. A body passes through a bounds-checked Reader, after inflating or zstd decompression
 * where the encoding has it, into a tile loop that fills a tightly packed image; input that breaks
 * the format throws DecodeError, as do bytes left over at the end. cpixelForm settles which bytes
 * of a pixel travel, and the TRLE, ZRLE and ZRLE2 decoders must use the form that matches the
 * protocol generation of the body. ZrlePeer and Zrle2Peer keep one decompressor for their whole
 * life, so they need bodies in the order in which they were written. The raw, hextile and TRLE
 * decoders carry nothing from one call to the next.
 */
#include "EncoderTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "rfb/Rgb.h"

namespace enctest {

namespace {

// A small deterministic generator, so that failures repeat.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The top 31 bits are used because the low bits of such a generator repeat after short
    // periods, which would show up as patterns in the small ranges below() draws.
    return uint32_t(s >> 33);
  }
  int below(int n) { return int(next() % uint32_t(n)); }
};

// Palette formats get an 8-bit index mixed from the components, so different colours may share
// one. For true colour the components wrap at 256, which lets a gradient pass any non-negative
// value: 300 becomes 44.
uint32_t colourPixel(const rfb::PixelFormat& pf, int r, int g, int b) {
  if (!pf.trueColour) return uint32_t(r * 7 + g * 13 + b * 3) & 0xFF;
  return pf.pixelFromRgb(rfb::Rgb{r & 0xFF, g & 0xFF, b & 0xFF}, nullptr);
}

// Reads a body and fails at its end.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  // pos never exceeds n, so n - pos cannot wrap, and the check comes before the move, so a failed
  // take leaves the position as it was. The returned pointer is into the caller's body, which must
  // outlive its use.
  const uint8_t* take(size_t k) {
    if (n - pos < k) throw DecodeError("body ends early");
    const uint8_t* at = p + pos;
    pos += k;
    return at;
  }
  uint8_t u8() { return *take(1); }
  uint32_t u32() {
    const uint8_t* b = take(4);
    // Big-endian, as length prefixes are on the wire.
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  }
  bool atEnd() const { return pos == n; }
};

// A pixel as the integer of its bytes in memory.
uint32_t readPixel(Reader& in, int bytesPP) {
  // Starts at zero so that bytes a short pixel does not fill are defined. The value is a memory
  // image and not a colour number: storePixel copies the same bytes back, so no swap is needed for
  // big-endian formats.
  uint32_t v = 0;
  memcpy(&v, in.take(size_t(bytesPP)), size_t(bytesPP));
  return v;
}
uint32_t readCpixel(Reader& in, CpixelForm cf) {
  uint32_t v = 0;
  // Puts the bytes sent where they belong in the full pixel. With size 3 and offset 1 they fill
  // bytes 1 to 3 and byte 0 stays zero, so an image compares equal only if its source has zero
  // there too.
  memcpy(reinterpret_cast<uint8_t*>(&v) + cf.offset, in.take(size_t(cf.size)), size_t(cf.size));
  return v;
}
void storePixel(std::vector<uint8_t>& img, int w, int bytesPP, int x, int y, uint32_t v) {
  // w is the width of the whole image in pixels, not that of the tile.
  memcpy(&img[(size_t(y) * w + x) * bytesPP], &v, size_t(bytesPP));
}
// A run length: one more than the sum of its bytes, ending at a byte
// other than 255.
int readRunLength(Reader& in) {
  // A run of 300 arrives as 255, 44 (1 + 255 + 44). A run of 256 needs a closing zero, 255, 0,
  // because a 255 means that another byte follows.
  int len = 1;
  uint8_t b;
  do {
    b = in.u8();
    len += b;
  } while (b == 255);
  return len;
}

// Bits per index in a packed tile: 5 to 16 colours take 4. A palette of one colour takes none, so
// its rows have no bytes and every index is 0.
int packedBits(size_t paletteSize) {
  return paletteSize <= 1 ? 0 : paletteSize == 2 ? 1 : paletteSize <= 4 ? 2 : 4;
}

// The tiles of TRLE and ZRLE: tileSize square, palette reuse only in TRLE.
void decodeTiles(Reader& in, int w, int h, int tileSize, int bytesPP, CpixelForm cf, bool reuse,
                 std::vector<uint8_t>& img, std::vector<uint8_t>* subs) {
  // Lives outside the tile loops so that a later tile can reuse it. Raw and plain RLE tiles leave
  // it alone; a solid tile replaces it with its single colour.
  std::vector<uint32_t> palette;
  bool havePalette = false;
  for (int ty = 0; ty < h; ty += tileSize) {
    // Tiles at the right and bottom edges are cut to the rectangle: a height of 100 with 64-pixel
    // tiles gives rows of 64 and 36.
    const int th = std::min(tileSize, h - ty);
    for (int tx = 0; tx < w; tx += tileSize) {
      const int tw = std::min(tileSize, w - tx);
      const int n = tw * th;
      std::vector<uint32_t> t(static_cast<size_t>(n));
      const uint8_t sub = in.u8();
      // Recorded before the tile is decoded, so the list also names a tile that then fails.
      if (subs) subs->push_back(sub);
      auto readPalette = [&](int size) {
        palette.resize(size_t(size));
        for (auto& c : palette)
          c = readCpixel(in, cf);
        havePalette = true;
      };
      auto packed = [&]() {
        const int bits = packedBits(palette.size());
        for (int y = 0; y < th; y++) {
          // Rows start on a byte boundary: 10 pixels of 2 bits are 20 bits and take 3 bytes.
          const uint8_t* row = in.take(size_t((tw * bits + 7) / 8));
          for (int x = 0; x < tw; x++) {
            size_t index = 0;
            if (bits) {
              const int bit = x * bits;
              // The leftmost pixel sits in the highest bits. For 2 bits and x = 5, bit is 10, so
              // the index is in byte 1, shifted down by 8 - 2 - 2 = 4. Widths of 1, 2 and 4 divide
              // 8, so an index never spans two bytes.
              index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
            }
            // The bits can express more than the palette holds: with three colours in 2 bits, an
            // index of 3 is possible and would read past the end.
            if (index >= palette.size()) throw DecodeError("packed index outside the palette");
            t[size_t(y * tw + x)] = palette[index];
          }
        }
      };
      auto paletteRle = [&]() {
        for (int i = 0; i < n;) {
          const uint8_t b = in.u8();
          const size_t index = b & 0x7F;
          // The high bit says that a length follows; without it the byte stands for one pixel.
          // 0x83, 0x04 is therefore five pixels of colour 3.
          const int len = (b & 0x80) ? readRunLength(in) : 1;
          if (index >= palette.size()) throw DecodeError("RLE index outside the palette");
          // Runs may cross rows of the tile but not its end. The check has to precede the fill,
          // which would otherwise write beyond t.
          if (len > n - i) throw DecodeError("palette run past the tile");
          std::fill_n(t.begin() + i, len, palette[index]);
          i += len;
        }
      };
      if (sub == 0) {
        for (auto& p : t)
          p = readCpixel(in, cf);
      } else if (sub == 1) {
        readPalette(1);
        std::fill(t.begin(), t.end(), palette[0]);
      } else if (sub <= 16) {
        readPalette(sub);
        packed();
      } else if (sub == 127) {
        // ZRLE passes reuse as false, so there 127 is an error even after a palette has been read.
        if (!reuse || !havePalette) throw DecodeError("palette reuse without a palette");
        packed();
      } else if (sub == 128) {
        for (int i = 0; i < n;) {
          const uint32_t p = readCpixel(in, cf);
          const int len = readRunLength(in);
          if (len > n - i) throw DecodeError("plain run past the tile");
          std::fill_n(t.begin() + i, len, p);
          i += len;
        }
      } else if (sub == 129) {
        if (!reuse || !havePalette) throw DecodeError("palette reuse without a palette");
        paletteRle();
      } else if (sub >= 130) {
        // 130 means 2 colours and 255 means 127, which still fits the 7-bit index of a run.
        readPalette(sub - 128);
        paletteRle();
      } else {
        // Reached by 17 to 126.
        throw DecodeError("unused subencoding " + std::to_string(sub));
      }
      for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
          storePixel(img, w, bytesPP, tx + x, ty + y, t[size_t(y * tw + x)]);
    }
  }
}

// Byte positions of red, green and blue for the colour transform, or false.
bool transformIndexes(const rfb::PixelFormat& pf, int at[3]) {
  // The transform works on whole bytes, so the three colours must be 8 bits wide, byte-aligned and
  // in different bytes.
  if (pf.bpp != 32 || pf.redMax != 255 || pf.greenMax != 255 || pf.blueMax != 255) return false;
  const int shifts[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  for (int i = 0; i < 3; i++) {
    if (shifts[i] % 8 || shifts[i] > 24) return false;
    // A shift of 16 is byte 2 of a little-endian pixel and byte 1 of a big-endian one.
    at[i] = pf.bigEndian ? 3 - shifts[i] / 8 : shifts[i] / 8;
  }
  return at[0] != at[1] && at[1] != at[2] && at[0] != at[2];
}

// ZRLE2 tiles: subencoding 0, the filter flags, the filtered CPIXELs.
void decodeFilteredTiles(Reader& in, int w, int h, const rfb::PixelFormat& pf, CpixelForm cf,
                         std::vector<uint8_t>& img, std::vector<uint8_t>* flagList) {
  const int bpp = pf.bpp / 8;
  int at[3];
  const bool transformable = transformIndexes(pf, at);
  for (int ty = 0; ty < h; ty += 64) {
    const int th = std::min(64, h - ty);
    for (int tx = 0; tx < w; tx += 64) {
      const int tw = std::min(64, w - tx);
      const int rowBytes = tw * bpp;
      if (in.u8() != 0) throw DecodeError("ZRLE2 tile is not raw");
      const uint8_t flags = in.u8();
      if (flagList) flagList->push_back(flags);
      // The low two bits choose the predictor, 0 for none, and 0x10 is the colour transform; any
      // other bit is an error.
      if (flags & ~0x13) throw DecodeError("unknown filter flags");
      if (bpp == 1 && flags) throw DecodeError("filtered 8-bit tile");
      // Zero-filled for the byte a three-byte CPIXEL leaves out. With zeros to its left and above,
      // the predictors add nothing to it, so it is still zero in the result.
      std::vector<uint8_t> b(size_t(rowBytes * th), 0);
      for (int i = 0; i < tw * th; i++)
        memcpy(&b[size_t(i * bpp + cf.offset)], in.take(size_t(cf.size)), size_t(cf.size));
      const int predictor = flags & 3;
      // Filters are undone in place, from the top and from the left, because a prediction is made
      // from neighbours that are already restored.
      for (int y = 0; y < th; y++) {
        uint8_t* row = &b[size_t(y * rowBytes)];
        // Null on the first row of each tile: prediction does not look into the tile above.
        const uint8_t* up = y ? row - rowBytes : nullptr;
        for (int i = 0; i < rowBytes; i++) {
          int pred = 0;
          if (predictor == 1 && i >= bpp) pred = row[i - bpp];
          if (predictor == 2 && up) pred = up[i];
          // Left plus above minus above-left, clamped: 200 + 100 - 20 = 280 predicts 255. The
          // first row falls back to the left neighbour and the first pixel of later rows to the
          // one above.
          if (predictor == 3) {
            if (!up)
              pred = i >= bpp ? row[i - bpp] : 0;
            else if (i < bpp)
              pred = up[i];
            else
              pred = std::clamp(row[i - bpp] + up[i] - up[i - bpp], 0, 255);
          }
          // The sum wraps at 256, so a stored 10 on a prediction of 250 gives 4.
          row[i] = uint8_t(row[i] + pred);
        }
      }
      // Must follow the predictors, since what they restore is the transformed data. Red and blue
      // were sent as differences from green, which goes unchanged. The fixed step of 4 bytes holds
      // because transformIndexes accepts just 32-bit formats.
      if (flags & 0x10) {
        if (!transformable) throw DecodeError("colour transform on a format without one");
        for (int i = 0; i < tw * th; i++) {
          uint8_t* p = &b[size_t(i * 4)];
          p[at[0]] = uint8_t(p[at[0]] + p[at[1]]);
          p[at[2]] = uint8_t(p[at[2]] + p[at[1]]);
        }
      }
      for (int y = 0; y < th; y++)
        memcpy(&img[(size_t(ty + y) * w + tx) * bpp], &b[size_t(y * rowBytes)], size_t(rowBytes));
    }
  }
}

// Catches a body whose tiles decode well but which carries more data than its rectangle needs.
void expectEnd(const Reader& in) {
  if (!in.atEnd()) throw DecodeError("bytes left after the last tile");
}

}  // namespace

// Covers both byte orders and colours in the low or high three bytes of a 32-bit pixel. The depth
// 24 and 32 pairs matter in cpixelForm, where protocol 3 sends depth 32 as four bytes.
const std::vector<ViewerFormat>& viewerFormats() {
  using rfb::PixelFormat;
  static const std::vector<ViewerFormat> formats = {
      {"rgb888-le-d24", PixelFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-be-d24", PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-le-d32", PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-be-d32", PixelFormat(32, 32, true, true, 255, 255, 255, 16, 8, 0)},
      {"rgb888-le-high", PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8)},
      {"rgb888-be-high", PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8)},
      {"rgb565-le", PixelFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0)},
      {"rgb565-be", PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0)},
      {"bgr233", PixelFormat()},
      {"pal8", PixelFormat::pal8()},
  };
  return formats;
}

std::vector<ViewerFormat> trueColourFormats() {
  std::vector<ViewerFormat> formats;
  for (const ViewerFormat& f : viewerFormats())
    if (f.pf.trueColour) formats.push_back(f);
  return formats;
}

std::unique_ptr<rfb::TransPixelBuffer> viewedAs(const rfb::PixelFormat& pf, rfb::PixelBuffer* pb) {
  auto t = std::make_unique<rfb::TransPixelBuffer>();
  t->setPF(pf);
  t->setUnderlying(pb);
  return t;
}

// Rows are packed without gaps, as in the decoders' images, so the two can be compared with ==.
std::vector<uint8_t> pixelsOf(rfb::PixelBuffer& pb, const rfb::Rect& r) {
  std::vector<uint8_t> v(size_t(r.area()) * (pb.getPF().bpp / 8));
  pb.getImage(v.data(), r, 0);
  return v;
}

// Copies the first bytes of pixel as they lie in memory, the same convention as readPixel. The
// point must lie inside the buffer.
void putPixel(rfb::ManagedPixelBuffer& pb, int x, int y, uint32_t pixel) {
  int stride = 0;
  uint8_t* p = pb.getPixelsRW(rfb::Rect(x, y, x + 1, y + 1), &stride);
  memcpy(p, &pixel, size_t(pb.getPF().bpp / 8));
}

// Values differ for i below 256 at 8 bits and below 65536 otherwise. At 32 bits i is split over
// red and green while blue stays fixed: 300 gives red 44, green 1.
uint32_t distinctPixel(const rfb::PixelFormat& pf, int i) {
  switch (pf.bpp) {
    case 8:
      return uint32_t(i) & 0xFF;
    case 16:
      return uint32_t(i) & 0xFFFF;
    default:
      return colourPixel(pf, i & 0xFF, (i >> 8) & 0xFF, 0x5A);
  }
}

// Takes indexes row by row. Too short a list throws from at(); surplus entries are ignored.
void paintIndexes(rfb::ManagedPixelBuffer& pb, const rfb::Rect& r, const std::vector<int>& idx) {
  size_t k = 0;
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++)
      putPixel(pb, x, y, distinctPixel(pb.getPF(), idx.at(k++)));
}

std::unique_ptr<rfb::ManagedPixelBuffer> syntheticBuffer(const rfb::PixelFormat& pf, int w, int h,
                                                         uint32_t seed) {
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(pf, rfb::Rect(0, 0, w, h));
  Rng rng(seed);
  // Flat and few-colour cells draw on one set of colours, so that
  // neighbouring tiles can share a palette.
  std::vector<uint32_t> shared;
  // Nine is the largest palette taken from this set (kind 3). A start other than 0 is used just
  // for one-colour cells, so the copy below stays within it.
  for (int i = 0; i < 9; i++)
    shared.push_back(colourPixel(pf, rng.below(256), rng.below(256), rng.below(256)));
  // Cells of odd sizes, so that content changes inside tiles and across
  // their edges.
  for (int cy = 0; cy < h; cy += 13) {
    for (int cx = 0; cx < w; cx += 11) {
      const int kind = rng.below(9);
      // Colours by kind. The two zeros are the gradient and the noise, which compute their pixels
      // directly.
      const int colours[] = {1, 2, 5, 9, 17, 3, 0, 0, 130};
      std::vector<uint32_t> pal;
      if (kind <= 3) {
        const int first = kind == 0 ? rng.below(2) : 0;
        pal.assign(shared.begin() + first, shared.begin() + first + colours[kind]);
      }
      // Tops up the kinds that share no colours. Gradient and noise cells get one entry as well,
      // because pal[0] is read for them too.
      while (int(pal.size()) < std::max(1, colours[kind]))
        pal.push_back(colourPixel(pf, rng.below(256), rng.below(256), rng.below(256)));
      // Declared outside the row loop, so a run carries on from the end of one row of the cell to
      // the start of the next.
      uint32_t run = pal[0];
      for (int y = cy; y < std::min(h, cy + 13); y++) {
        for (int x = cx; x < std::min(w, cx + 11); x++) {
          uint32_t p;
          switch (kind) {
            case 5:  // runs
              if (rng.below(6) == 0) run = pal[size_t(rng.below(3))];
              p = run;
              break;
            case 6:  // gradient
              p = colourPixel(pf, x * 3, y * 2, x + y);
              break;
            case 7:  // noise
              p = colourPixel(pf, rng.below(256), rng.below(256), rng.below(256));
              break;
            default:
              p = pal[size_t(rng.below(int(pal.size())))];
          }
          putPixel(*pb, x, y, p);
        }
      }
    }
  }
  return pb;
}

const std::vector<std::string>& frameNames() {
  static const std::vector<std::string> names = {"desktop", "photo", "term", "web"};
  return names;
}

// On any failure the result is empty and both sizes are 0, since they are set once the pixels have
// been read. Header comments are not understood: a # where a number belongs fails the read.
std::vector<uint8_t> readPpm(const std::string& path, int* w, int* h) {
  *w = *h = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();  // the single white-space byte after the header
  // The limits on the sizes keep a damaged header from asking for a huge allocation.
  if (!in || magic != "P6" || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      maxval != 255)
    return {};
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) return {};
  *w = width;
  *h = height;
  return rgb;
}

// A frame that cannot be opened gives null, so a caller can tell it from one that is present but
// unreadable or not 1920 x 1080, which throws.
std::unique_ptr<rfb::ManagedPixelBuffer> loadFrame(const std::string& name) {
  const std::string path = std::string(ZEL_SHARED_DIR) + "/frames/" + name + ".ppm";
  if (!std::ifstream(path)) return nullptr;
  constexpr int kW = 1920, kH = 1080;
  int w = 0, h = 0;
  std::vector<uint8_t> rgb = readPpm(path, &w, &h);
  if (w != kW || h != kH) throw std::runtime_error("malformed frame " + path);
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(rfb::PixelFormat::native24(),
                                                      rfb::Rect(0, 0, kW, kH));
  int stride = 0;
  uint8_t* dst = pb->getPixelsRW(pb->getRect(), &stride);
  for (size_t i = 0; i < size_t(kW) * kH; i++) {
    // Red goes to bits 16 to 23 and blue to the lowest byte: 12 34 56 in hex becomes 0x123456,
    // with a zero top byte.
    uint32_t v = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    memcpy(dst + 4 * i, &v, 4);
  }
  return pb;
}

// Gives the number of bytes sent for a pixel and where they start in memory. With shifts 16, 8, 0
// the used bits are 0xFFFFFF, giving {3, 0} little-endian and {3, 1} big-endian; with 24, 16, 8
// the offsets swap. Pixels that are not 32 bits are sent whole.
CpixelForm cpixelForm(const rfb::PixelFormat& pf, int protocolMajor) {
  const int bytes = pf.bpp / 8;
  if (bytes != 4) return {bytes, 0};
  // Computed in 64 bits so that a field shifted beyond bit 31 is kept and fails the range tests
  // below instead of dropping out.
  auto bits = [](uint64_t max, int shift) { return max << shift; };
  const uint64_t rgb = bits(pf.redMax, pf.redShift) | bits(pf.greenMax, pf.greenShift) |
                       bits(pf.blueMax, pf.blueShift);
  uint64_t used = rgb;
  if (protocolMajor <= 3) {
    // RFC 6143: true colour, depth 24 or less, colour in three bytes.
    if (!pf.trueColour || pf.depth > 24) return {4, 0};
  } else {
    // Here alpha counts as used and depth plays no part: 8 bits of alpha at shift 24 above a low
    // RGB make all four bytes necessary.
    used |= bits(pf.alphaMax, pf.alphaShift);
  }
  const bool inLow = used <= 0xFFFFFF;
  const bool inHigh = (used & 0xFF) == 0 && used <= 0xFFFFFFFFu;
  // Memory positions of the value's low and high three bytes.
  const int low = pf.bigEndian ? 1 : 0, high = pf.bigEndian ? 0 : 1;
  // Both hold when the used bits lie within 8 to 23. Offset 0 then means the low three bytes in
  // little-endian and the high three in big-endian.
  if (inLow && inHigh) return {3, 0};
  if (inLow) return {3, low};
  if (inHigh) return {3, high};
  return {4, 0};
}

std::vector<uint8_t> decodeRaw(const std::vector<uint8_t>& body, int w, int h, int bytesPP) {
  if (body.size() != size_t(w) * h * bytesPP) throw DecodeError("raw body of the wrong size");
  return body;
}

std::vector<uint8_t> decodeHextile(const std::vector<uint8_t>& body, int w, int h, int bytesPP,
                                   std::vector<uint8_t>* subs) {
  std::vector<uint8_t> img(size_t(w) * h * bytesPP);
  Reader in{body.data(), body.size()};
  // Both colours carry over from tile to tile, and the flags tell whether a tile may still rely on
  // them.
  uint32_t bg = 0, fg = 0;
  bool bgKnown = false, fgKnown = false;
  for (int ty = 0; ty < h; ty += 16) {
    const int th = std::min(16, h - ty);
    for (int tx = 0; tx < w; tx += 16) {
      const int tw = std::min(16, w - tx);
      const uint8_t sub = in.u8();
      if (subs) subs->push_back(sub);
      // The raw bit overrides the others, which are not looked at.
      if (sub & 1) {
        for (int y = 0; y < th; y++)
          for (int x = 0; x < tw; x++)
            storePixel(img, w, bytesPP, tx + x, ty + y, readPixel(in, bytesPP));
        // What the last tile's colours were is not defined after raw data.
        bgKnown = fgKnown = false;
        continue;
      }
      if (sub & ~0x1E) throw DecodeError("unknown hextile bits");
      if (sub & 2) {
        bg = readPixel(in, bytesPP);
        bgKnown = true;
      }
      // Required even if subrectangles would cover the tile, because the background is painted
      // first.
      if (!bgKnown) throw DecodeError("background not specified");
      if (sub & 4) {
        fg = readPixel(in, bytesPP);
        fgKnown = true;
      }
      for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++)
          storePixel(img, w, bytesPP, tx + x, ty + y, bg);
      if (sub & 8) {
        const int count = in.u8();
        for (int i = 0; i < count; i++) {
          uint32_t colour;
          if (sub & 16) {
            colour = readPixel(in, bytesPP);
          } else {
            if (!fgKnown) throw DecodeError("foreground not specified");
            colour = fg;
          }
          // Separate declarators are evaluated in order, so the position byte is read before the
          // size byte.
          const uint8_t xy = in.u8(), wh = in.u8();
          // Sizes are stored less one. 0x3A, 0x21 is a rectangle at (3, 10), 3 wide and 2 high.
          const int sx = xy >> 4, sy = xy & 15, sw = (wh >> 4) + 1, sh = (wh & 15) + 1;
          if (sx + sw > tw || sy + sh > th) throw DecodeError("subrectangle outside the tile");
          for (int y = sy; y < sy + sh; y++)
            for (int x = sx; x < sx + sw; x++)
              storePixel(img, w, bytesPP, tx + x, ty + y, colour);
        }
      }
      // After a tile with coloured subrectangles the foreground has to be sent again; the
      // background stays valid.
      if (sub & 16) fgKnown = false;
    }
  }
  expectEnd(in);
  return img;
}

std::vector<uint8_t> decodeTrle(const std::vector<uint8_t>& body, int w, int h,
                                const rfb::PixelFormat& pf, int protocolMajor,
                                std::vector<uint8_t>* subs) {
  std::vector<uint8_t> img(size_t(w) * h * (pf.bpp / 8));
  Reader in{body.data(), body.size()};
  decodeTiles(in, w, h, 16, pf.bpp / 8, cpixelForm(pf, protocolMajor), true, img, subs);
  expectEnd(in);
  return img;
}

ZrlePeer::ZrlePeer() {
  // Null allocator fields make zlib use its default ones, and they must be set before inflateInit.
  memset(&zs, 0, sizeof(zs));
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("inflateInit");
}

ZrlePeer::~ZrlePeer() {
  inflateEnd(&zs);
}

std::vector<uint8_t> ZrlePeer::inflateBody(const std::vector<uint8_t>& body, bool lengthPrefix) {
  Reader in{body.data(), body.size()};
  size_t len = body.size();
  if (lengthPrefix) {
    len = in.u32();
    // A body under four bytes has already thrown in u32, so the subtraction cannot wrap.
    if (len != body.size() - 4) throw DecodeError("length prefix does not match the body");
  }
  std::vector<uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.take(len));
  zs.avail_in = unsigned(len);
  uint8_t buf[65536];
  do {
    zs.next_out = buf;
    zs.avail_out = sizeof(buf);
    int rc = inflate(&zs, Z_SYNC_FLUSH);
    // Z_BUF_ERROR just means that no progress was possible, as when the previous pass exactly
    // filled buf and nothing remained. Z_STREAM_END is refused, because the stream has to stay
    // open for later rectangles.
    if (rc != Z_OK && rc != Z_BUF_ERROR)
      throw DecodeError(std::string("inflate: ") + (zs.msg ? zs.msg : "error"));
    out.insert(out.end(), buf, buf + (sizeof(buf) - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in) throw DecodeError("inflate stalled");
  } while (zs.avail_in || zs.avail_out == 0);
  return out;
}

std::vector<uint8_t> ZrlePeer::decode(const std::vector<uint8_t>& body, int w, int h,
                                      const rfb::PixelFormat& pf, int protocolMajor,
                                      bool lengthPrefix, std::vector<uint8_t>* subs) {
  // The tiles must be complete in this body's output: if the encoder had not flushed them, the
  // Reader would run out.
  std::vector<uint8_t> data = inflateBody(body, lengthPrefix);
  std::vector<uint8_t> img(size_t(w) * h * (pf.bpp / 8));
  Reader in{data.data(), data.size()};
  decodeTiles(in, w, h, 64, pf.bpp / 8, cpixelForm(pf, protocolMajor), false, img, subs);
  expectEnd(in);
  return img;
}

Zrle2Peer::Zrle2Peer() : ds(ZSTD_createDStream()) {
  ZSTD_initDStream(ds);
}

Zrle2Peer::~Zrle2Peer() {
  ZSTD_freeDStream(ds);
}

std::vector<uint8_t> Zrle2Peer::decompressBody(const std::vector<uint8_t>& body,
                                               bool lengthPrefix) {
  Reader in{body.data(), body.size()};
  size_t len = body.size();
  if (lengthPrefix) {
    len = in.u32();
    if (len != body.size() - 4) throw DecodeError("length prefix does not match the body");
  }
  ZSTD_inBuffer zin{in.take(len), len, 0};
  std::vector<uint8_t> out;
  uint8_t buf[65536];
  for (;;) {
    ZSTD_outBuffer zout{buf, sizeof(buf), 0};
    size_t rc = ZSTD_decompressStream(ds, &zout, &zin);
    if (ZSTD_isError(rc)) throw DecodeError(std::string("zstd: ") + ZSTD_getErrorName(rc));
    // Zero means that a frame is complete. It can happen in the middle of a body, and the next
    // call then begins the following frame. The count runs over the peer's whole life.
    if (rc == 0) framesEnded++;
    out.insert(out.end(), buf, buf + zout.pos);
    // Input used up is not enough: with buf full, the decoder may still hold output.
    if (zin.pos == zin.size && zout.pos < zout.size) break;
  }
  return out;
}

std::vector<uint8_t> Zrle2Peer::decode(const std::vector<uint8_t>& body, int w, int h,
                                       const rfb::PixelFormat& pf, int protocolMajor,
                                       bool lengthPrefix, std::vector<uint8_t>* flags) {
  std::vector<uint8_t> data = decompressBody(body, lengthPrefix);
  std::vector<uint8_t> img(size_t(w) * h * (pf.bpp / 8));
  Reader in{data.data(), data.size()};
  decodeFilteredTiles(in, w, h, pf, cpixelForm(pf, protocolMajor), img, flags);
  expectEnd(in);
  return img;
}

}  // namespace enctest
