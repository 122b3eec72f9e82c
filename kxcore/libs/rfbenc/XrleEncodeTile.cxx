#include "rfbenc/XrleEncodeTile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "plat/Exception.h"
#include "rdr/OutStream.h"
#include "rfbenc/XrleFilterTile.h"
#include "rfbenc/XrleTileState.h"
#include "rfbenc/impl/xrleSimd.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace rfb {

namespace {

// Pixels are handled as the integers they are in memory; the byte masks
// and offsets below take the host to be little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr uint8_t kSubRaw = 0;
constexpr uint8_t kSubSolid = 1;
constexpr uint8_t kSubPackedReused = 127;
constexpr uint8_t kSubPlainRle = 128;
constexpr uint8_t kSubPaletteRleReused = 129;
constexpr uint8_t kRunFlag = 0x80;

// A run length L goes out as L - 1 = 255 k + r: k bytes of 255, then r.
inline uint8_t* putRunLength(uint8_t* o, int len) {
  int rest = len - 1;
  while (rest >= 255) {
    *o++ = 255;
    rest -= 255;
  }
  *o++ = uint8_t(rest);
  return o;
}

// The CPIXEL bytes of v as held in memory, from byte OFF.
template <typename P, int CP, int OFF>
inline uint8_t* putCpixel(uint8_t* o, P v) {
  memcpy(o, reinterpret_cast<const uint8_t*>(&v) + OFF, CP);
  return o + CP;
}

template <typename P>
void analyse(XrleTileState& s, int w, int h, P spareMask) {
  const int n = w * h;
  const int cp = s.cp;
  P* px = reinterpret_cast<P*>(s.pixels);
  s.cur->clear();
  s.reused = false;
  const bool gathered = s.gathered;
  s.gathered = false;
  if (spareMask && !gathered) {
    // Only the CPIXEL bytes count: a stray spare byte must neither split a
    // run nor reach the filter.
    for (int i = 0; i < n; i++)
      px[i] &= P(~spareMask);
  }
  if (s.filter) {
    s.filterFlags = xrleFilterTile(w, h, int(sizeof(P)), s, s.redIndex, s.greenIndex, s.blueIndex,
                                   s.spareIndex);
    s.subencoding = kSubRaw;
    s.useRle = s.usePalette = false;
    s.estimate = cp * n;
    return;
  }
  s.filterFlags = 0;

  // The sentinel stops the last run at the end of the tile.
  px[n] = P(~px[n - 1]);
  XrlePaletteHelper& pal = *s.cur;
  uint8_t* rle = s.rle.get();
  int e = 0, runs = 0, singles = 0;
  const P* p = px;
  const P* end = px + n;
  while (p < end) {
    const P v = *p;
    const P* q = p + 1;
    while (*q == v)
      q++;
    const int len = int(q - p);
    const uint8_t index = uint8_t(pal.insert(v));
    if (len == 1) {
      singles++;
      rle[e++] = index;
    } else {
      runs++;
      if (len == 2) {
        rle[e++] = index;
        rle[e++] = index;
      } else {
        rle[e++] = index | kRunFlag;
        uint8_t* o = putRunLength(rle + e, len);
        e = int(o - rle);
      }
    }
    p = q;
  }
  s.rleEnd = e;
  s.runs = runs;
  s.singles = singles;

  const int colours = pal.size;
  int paletteSize = colours;
  int paletteBytes = cp * colours;
  if (s.reuseAllowed && colours <= XrlePaletteHelper::kMaxSize) {
    const XrlePaletteHelper& prev = *s.prev;
    const int q = prev.size;
    bool ok = q >= colours && q <= XrlePaletteHelper::kMaxSize;
    // Packed indexes must keep their width.
    if (ok && colours <= 16) ok = q <= 16 && xrlePackedBits(colours) == xrlePackedBits(q);
    if (ok && colours > 16) ok = q > 16;
    for (int i = 0; ok && i < colours; i++) {
      int at = prev.lookup(pal.colours[i]);
      if (at < 0) ok = false;
      s.reuseMap[i] = uint8_t(at);
    }
    if (ok) {
      s.reused = true;
      if (q == 1) {
        s.subencoding = kSubPackedReused;
        s.usePalette = true;
        s.useRle = false;
        s.estimate = cp;
        return;
      }
      paletteSize = q;
      paletteBytes = 0;
    }
  }
  if (!s.reused && colours == 1) {
    s.subencoding = kSubSolid;
    s.usePalette = true;
    s.useRle = false;
    s.estimate = cp;
    return;
  }

  // Equal estimates keep the earlier candidate.
  int best = cp * n;
  s.subencoding = kSubRaw;
  s.useRle = s.usePalette = false;
  const int plainRle = (cp + 1) * (runs + singles);
  if (plainRle < best) {
    best = plainRle;
    s.subencoding = kSubPlainRle;
    s.useRle = true;
  }
  if (paletteSize <= XrlePaletteHelper::kMaxSize) {
    // Under a compressor a palette's colours are new bytes each tile, where
    // plain RLE's pixels repeat what went before and shrink; a tile of
    // mostly single pixels holds little else. Its palette then counts six
    // times over.
    const int paletteWeight = s.compressed && singles >= runs ? 6 : 1;
    const int paletteRle = paletteWeight * paletteBytes + 2 * runs + singles;
    if (paletteRle < best) {
      best = paletteRle;
      s.subencoding = s.reused ? kSubPaletteRleReused : uint8_t(paletteSize | kRunFlag);
      s.useRle = s.usePalette = true;
    }
  }
  if (paletteSize <= 16) {
    const int packed = paletteBytes + (n * xrlePackedBits(paletteSize)) / 8;
    if (packed < best) {
      best = packed;
      s.subencoding = s.reused ? kSubPackedReused : uint8_t(paletteSize);
      s.useRle = false;
      s.usePalette = true;
    }
  }
  s.estimate = best;
}

// The palette-RLE bytes with every index mapped through map.
uint8_t* remapRle(uint8_t* o, const uint8_t* rle, int end, const uint8_t* map) {
  for (int i = 0; i < end;) {
    const uint8_t b = rle[i++];
    if (!(b & kRunFlag)) {
      *o++ = map[b];
      continue;
    }
    *o++ = map[b & ~kRunFlag] | kRunFlag;
    uint8_t c;
    do {
      c = rle[i++];
      *o++ = c;
    } while (c == 255);
  }
  return o;
}

// One palette index per pixel, from the palette-RLE bytes.
void expandRle(uint8_t* indexes, const uint8_t* rle, int end, const uint8_t* map) {
  for (int i = 0; i < end;) {
    const uint8_t b = rle[i++];
    if (!(b & kRunFlag)) {
      *indexes++ = map ? map[b] : b;
      continue;
    }
    const uint8_t index = map ? map[b & ~kRunFlag] : uint8_t(b & ~kRunFlag);
    int len = 1;
    uint8_t c;
    do {
      c = rle[i++];
      len += c;
    } while (c == 255);
    memset(indexes, index, size_t(len));
    indexes += len;
  }
}

// Rows of bits-wide indexes from the most significant bit down; each row
// starts on a byte boundary.
uint8_t* packRows(uint8_t* o, const uint8_t* indexes, int w, int h, int bits) {
  for (int y = 0; y < h; y++) {
    const uint8_t* row = indexes + y * w;
    unsigned acc = 0;
    int filled = 0;
    for (int x = 0; x < w; x++) {
      acc = (acc << bits) | row[x];
      filled += bits;
      if (filled == 8) {
        *o++ = uint8_t(acc);
        acc = 0;
        filled = 0;
      }
    }
    if (filled) *o++ = uint8_t(acc << (8 - filled));
  }
  return o;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define XRLE_COMPACT_AVX2 1

// Eight pixels a step, each 128-bit lane packed by a byte shuffle; a step
// stores 4 bytes beyond its 24. Returns the pixels done.
__attribute__((target("avx2"))) int compact24Avx2(uint8_t** out, const uint8_t* src, int n,
                                                  int offset) {
  const char z = char(-1);
  const char b = char(offset);
  const __m256i pick = _mm256_setr_epi8(
      b, char(b + 1), char(b + 2), char(b + 4), char(b + 5), char(b + 6), char(b + 8), char(b + 9),
      char(b + 10), char(b + 12), char(b + 13), char(b + 14), z, z, z, z, b, char(b + 1),
      char(b + 2), char(b + 4), char(b + 5), char(b + 6), char(b + 8), char(b + 9), char(b + 10),
      char(b + 12), char(b + 13), char(b + 14), z, z, z, z);
  uint8_t* o = *out;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i)), pick);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm256_extracti128_si256(v, 1));
    o += 24;
  }
  *out = o;
  return i;
}
#endif

// Three bytes of each 4-byte pixel, from byte offset. Steps store up to 4
// bytes beyond count (out has room to spare).
uint8_t* compact24(uint8_t* o, const uint8_t* src, int n, int offset, int level) {
  int i = 0;
#ifdef XRLE_COMPACT_AVX2
  if (level >= 2) i = compact24Avx2(&o, src, n, offset);
#endif
#ifdef __SSE2__
  if (level >= 1) {
    const __m128i low24 = _mm_set1_epi32(0xFFFFFF);
    const __m128i low32 = _mm_set1_epi64x(0xFFFFFFFF);
    const __m128i shift = _mm_cvtsi32_si128(8 * offset);
    for (; i + 4 <= n; i += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
      v = _mm_and_si128(_mm_srl_epi32(v, shift), low24);
      // Each 64-bit lane: its first pixel's 3 bytes, then its second's.
      v = _mm_or_si128(_mm_and_si128(v, low32), _mm_srli_epi64(_mm_andnot_si128(low32, v), 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_srli_si128(v, 8));
      o += 12;
    }
  }
#endif
  for (; i < n; i++) {
    memcpy(o, src + 4 * i + offset, 3);
    o += 3;
  }
  return o;
}

// compact24 straight into the stream's window, a window at a time.
void compact24To(rdr::OutStream& os, const uint8_t* src, int n, int offset) {
  // More than compact24 stores beyond its count.
  constexpr int kSlack = 8;
  constexpr int kMinRoom = 3 * 16 + kSlack;
  const int level = xrleSimdLevel();
  while (n > 0) {
    const int room = int(os.getEnd() - os.getPtr());
    if (room < kMinRoom && room < 3 * n + kSlack) {
      os.overrun(std::min(kMinRoom, 3 * n + kSlack), 1);
      continue;
    }
    const int count = std::min(n, (room - kSlack) / 3);
    uint8_t* o = reinterpret_cast<uint8_t*>(os.getPtr());
    os.setptr(reinterpret_cast<char*>(compact24(o, src, count, offset, level)));
    src += size_t(count) * 4;
    n -= count;
  }
}

// len zero bytes straight into the stream's window.
void writeZeros(rdr::OutStream& os, int len) {
  while (len > 0) {
    if (os.getPtr() >= os.getEnd()) os.overrun(1, len);
    const int m = std::min(len, int(os.getEnd() - os.getPtr()));
    memset(os.getPtr(), 0, size_t(m));
    os.setptr(os.getPtr() + m);
    len -= m;
  }
}

template <typename P, int CP, int OFF>
void write(XrleTileState& s, int w, int h, rdr::OutStream& os) {
  const int n = w * h;
  const P* px = reinterpret_cast<const P*>(s.pixels);
  uint8_t* out = s.out.get();
  uint8_t* o = out;
  *o++ = s.subencoding;
  if (s.filter) *o++ = s.filterFlags;

  if (s.usePalette) {
    const XrlePaletteHelper& pal = s.reused ? *s.prev : *s.cur;
    const int size = pal.size;
    if (!s.reused) {
      for (int i = 0; i < size; i++)
        o = putCpixel<P, CP, OFF>(o, P(pal.colours[i]));
    }
    if (size > 1) {
      const uint8_t* map = s.reused ? s.reuseMap : nullptr;
      if (s.useRle) {
        if (map) {
          o = remapRle(o, s.rle.get(), s.rleEnd, map);
        } else {
          memcpy(o, s.rle.get(), size_t(s.rleEnd));
          o += s.rleEnd;
        }
      } else {
        PLAT_ASSERT(pal.size < 17);
        expandRle(s.indexes.get(), s.rle.get(), s.rleEnd, map);
        o = packRows(o, s.indexes.get(), w, h, xrlePackedBits(size));
      }
    }
    // A palette sent with this tile is what the next tile may reuse.
    if (!s.reused) std::swap(s.prev, s.cur);
  } else if (s.useRle) {
    // The sentinel set by the analysis is still in place.
    const P* p = px;
    const P* end = px + n;
    while (p < end) {
      const P v = *p;
      const P* q = p + 1;
      while (*q == v)
        q++;
      o = putCpixel<P, CP, OFF>(o, v);
      o = putRunLength(o, int(q - p));
      p = q;
    }
  } else {
    const uint8_t* src = s.filter ? s.filtered : s.pixels;
    if (s.filter && s.filteredSolid) {
      // The first pixel's CPIXEL, then zeros: nothing to pack.
      memcpy(o, src + OFF, size_t(CP));
      o += CP;
      os.writeBytes(out, int(o - out));
      writeZeros(os, (n - 1) * CP);
      return;
    }
    if (CP == int(sizeof(P))) {
      os.writeBytes(out, int(o - out));
      os.writeBytes(src, n * CP);
      return;
    }
    os.writeBytes(out, int(o - out));
    compact24To(os, src, n, OFF);
    return;
  }
  os.writeBytes(out, int(o - out));
}

}  // namespace

int xrlePackedBits(int paletteSize) {
  if (paletteSize <= 1) return 0;
  if (paletteSize == 2) return 1;
  if (paletteSize <= 4) return 2;
  if (paletteSize <= 16) return 4;
  return 8;
}

uint32_t xrleSpareMask(CpixelKind kind) {
  switch (kind) {
    case CpixelKind::Low24:
      return 0xFF000000u;  // memory byte 3
    case CpixelKind::High24:
      return 0x000000FFu;  // memory byte 0
    default:
      return 0;
  }
}

void xrleAnalyseTile(XrleTileState& s, int w, int h) {
  PLAT_ASSERT(w > 0 && h > 0);
  switch (s.kind) {
    case CpixelKind::Bits8:
      analyse<uint8_t>(s, w, h, 0);
      break;
    case CpixelKind::Bits16:
      analyse<uint16_t>(s, w, h, 0);
      break;
    case CpixelKind::Bits32:
      analyse<uint32_t>(s, w, h, 0);
      break;
    case CpixelKind::Low24:
      analyse<uint32_t>(s, w, h, xrleSpareMask(s.kind));
      break;
    case CpixelKind::High24:
      analyse<uint32_t>(s, w, h, xrleSpareMask(s.kind));
      break;
    case CpixelKind::None:
      PLAT_ASSERT(s.kind != CpixelKind::None);
  }
}

void xrleWriteTile(XrleTileState& s, int w, int h, rdr::OutStream& os) {
  switch (s.kind) {
    case CpixelKind::Bits8:
      write<uint8_t, 1, 0>(s, w, h, os);
      break;
    case CpixelKind::Bits16:
      write<uint16_t, 2, 0>(s, w, h, os);
      break;
    case CpixelKind::Bits32:
      write<uint32_t, 4, 0>(s, w, h, os);
      break;
    case CpixelKind::Low24:
      write<uint32_t, 3, 0>(s, w, h, os);
      break;
    case CpixelKind::High24:
      write<uint32_t, 3, 1>(s, w, h, os);
      break;
    case CpixelKind::None:
      PLAT_ASSERT(s.kind != CpixelKind::None);
  }
}

}  // namespace rfb
