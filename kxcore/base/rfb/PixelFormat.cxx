/*
 * Converts colours to and from packed pixel values, and carries pixel layouts between wire form,
 * short names and readable text. Each component is described by a maximum and a shift, and the
 * maximum doubles as the mask once the pixel has been shifted down. Shifts refer to the pixel as a
 * number, so the conversions byte-swap big-endian 16- and 32-bit values where that number meets
 * its stored form. Neither read, parse nor the constructors call isValid; that is left to the
 * caller. The shared formats at the end are handed out by const reference.
 */
#include "rfb/PixelFormat.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/ColourMap.h"

namespace rfb {

// The fields fill 16 bytes without padding and the wire form is 16 bytes too, but the orders
// differ: alphaMax follows blueMax in memory and comes last on the wire. That is why read and
// write go field by field.
static_assert(sizeof(PixelFormat) == 16);

namespace {

int bitCount(uint32_t v) {
  return __builtin_popcount(v);
}

uint32_t swap16(uint32_t v) {
  return ((v & 0xff) << 8) | ((v >> 8) & 0xff);
}
uint32_t swap32(uint32_t v) {
  return __builtin_bswap32(v);
}

// A component of v; shifts of 32 and more (possible with a zero maximum)
// yield nothing rather than undefined behaviour.
uint32_t component(uint32_t v, int shift, int max) {
  return shift < 32 ? (v >> shift) & uint32_t(max) : 0;
}

uint32_t place(uint32_t c, int shift) {
  return shift < 32 ? c << shift : 0;
}

// Adding half the divisor rounds to nearest: 16 out of 31 gives (4080 + 15) / 31 = 132. A zero
// maximum is caught first, as it would divide by zero.
int scaleTo255(int c, int max) {
  return max == 0 ? 0 : (c * 255 + max / 2) / max;
}

// The way back, rounded likewise: 132 at a maximum of 31 gives (4092 + 127) / 255 = 16, so that
// value survives the round trip. A zero maximum yields 0.
int scaleFrom255(int c, int max) {
  return (c * max + 127) / 255;
}

// The component fills bits lo up to hi exactly.
bool fills(int max, int lo, int hi) {
  // The range is checked before the shift, whose count must not be negative; 16 bits is the most a
  // maximum can hold. Green of rgb565 passes with lo 5 and hi 11, since 63 is (1 << 6) - 1.
  return lo < hi && hi - lo <= 16 && max == (1 << (hi - lo)) - 1;
}

PixelFormat littleEndianCopy(const PixelFormat& pf) {
  PixelFormat p = pf;
  p.toLittleEndian();
  return p;
}

}  // namespace

PixelFormat::PixelFormat() : PixelFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6) {}

PixelFormat::PixelFormat(int bpp_, int depth_, bool bigEndian_, bool trueColour_, int redMax_,
                         int greenMax_, int blueMax_, int redShift_, int greenShift_,
                         int blueShift_, int alphaShift_, int alphaMax_)
    : bpp(uint8_t(bpp_)),
      depth(uint8_t(depth_)),
      bigEndian(bigEndian_),
      trueColour(trueColour_),
      redMax(uint16_t(redMax_)),
      greenMax(uint16_t(greenMax_)),
      blueMax(uint16_t(blueMax_)),
      alphaMax(uint16_t(alphaMax_)),
      redShift(uint8_t(redShift_)),
      greenShift(uint8_t(greenShift_)),
      blueShift(uint8_t(blueShift_)),
      alphaShift(uint8_t(alphaShift_)) {}

// The fields are taken in wire order, which write must mirror exactly.
void PixelFormat::read(rdr::InStream& is) {
  bpp = is.readU8();
  depth = is.readU8();
  bigEndian = is.readU8() != 0;
  trueColour = is.readU8() != 0;
  redMax = is.readU16();
  greenMax = is.readU16();
  blueMax = is.readU16();
  redShift = is.readU8();
  greenShift = is.readU8();
  blueShift = is.readU8();
  alphaShift = is.readU8();
  alphaMax = is.readU16();
  // Classic viewers send zero padding where alpha lives; a stray maximum
  // that depth does not account for is padding too.
  int bits = bitCount(redMax) + bitCount(greenMax) + bitCount(blueMax) + bitCount(alphaMax);
  // With 8-bit colours and an alphaMax of 255 the bits add up to 32, so a depth of 32 keeps the
  // alpha and a depth of 24 drops it. The shift is cleared as well because operator== compares it,
  // and padding must not make equal layouts differ.
  if (alphaMax == 0 || depth != bits) {
    alphaMax = 0;
    alphaShift = 0;
  }
}

void PixelFormat::write(rdr::OutStream& os) const {
  os.writeU8(bpp);
  os.writeU8(depth);
  os.writeU8(bigEndian ? 1 : 0);
  os.writeU8(trueColour ? 1 : 0);
  os.writeU16(redMax);
  os.writeU16(greenMax);
  os.writeU16(blueMax);
  os.writeU8(redShift);
  os.writeU8(greenShift);
  os.writeU8(blueShift);
  os.writeU8(alphaShift);
  os.writeU16(alphaMax);
}

bool PixelFormat::isValid() const {
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  if (depth < 1 || depth > bpp) return false;
  // Maxima and shifts mean nothing in a colour-map format, so they are not looked at.
  if (!trueColour) return depth <= 8;
  const int maxima[] = {redMax, greenMax, blueMax, alphaMax};
  const int shifts[] = {redShift, greenShift, blueShift, alphaShift};
  for (int i = 0; i < 4; i++) {
    // The bit count of a maximum serves as the component's width: red of rgb565 reaches 11 + 5 =
    // 16 and just fits 16 bpp. Without alpha the width is 0 and only the shift itself is held
    // against bpp.
    if (shifts[i] + bitCount(uint32_t(maxima[i])) > bpp) return false;
  }
  return true;
}

bool PixelFormat::operator==(const PixelFormat& o) const {
  if (bpp != o.bpp || depth != o.depth) return false;
  if (bigEndian != o.bigEndian && bpp != 8) return false;
  if (trueColour != o.trueColour) return false;
  // A colour-map format can carry leftover maxima and shifts, for instance after parse("pal8"),
  // which does not reset them.
  if (!trueColour) return true;
  return redMax == o.redMax && greenMax == o.greenMax && blueMax == o.blueMax &&
         alphaMax == o.alphaMax && redShift == o.redShift && greenShift == o.greenShift &&
         blueShift == o.blueShift && alphaShift == o.alphaShift;
}

void PixelFormat::recomputeDepth() {
  if (!trueColour) return;
  // The masks are merged before counting, so a bit shared by two components counts once, whereas
  // read adds up the separate counts.
  uint32_t bits = place(redMax, redShift) | place(greenMax, greenShift) |
                  place(blueMax, blueShift) | place(alphaMax, alphaShift);
  depth = uint8_t(bitCount(bits));
}

bool PixelFormat::isByteAligned() const {
  return redMax <= 255 && greenMax <= 255 && blueMax <= 255 && alphaMax <= 255 &&
         redShift % 8 == 0 && greenShift % 8 == 0 && blueShift % 8 == 0 && alphaShift % 8 == 0;
}

bool PixelFormat::toLittleEndian() {
  if (!bigEndian) return true;
  if (bpp == 8) {
    bigEndian = false;
    return true;
  }
  if (!isByteAligned()) return false;
  // Byte 0 of a big-endian pixel holds its top bits but a little-endian reading puts it at shift
  // 0, so each shift is mirrored. At 32 bpp, shifts of 16, 8 and 0 become 8, 16 and 24.
  int top = bpp - 8;
  redShift = uint8_t(top - redShift);
  greenShift = uint8_t(top - greenShift);
  blueShift = uint8_t(top - blueShift);
  // Absent alpha keeps its shift; mirroring a 0 to 24 would make the result unequal to the same
  // layout built directly.
  if (alphaMax != 0) alphaShift = uint8_t(top - alphaShift);
  bigEndian = false;
  return true;
}

bool PixelFormat::isNativeEndian() const {
  // The hosts we run on are little-endian.
  return bpp == 8 || !bigEndian;
}

// Fields are written only after the whole name has passed its checks, so a false return leaves the
// format as it was.
bool PixelFormat::parse(const char* name) {
  if (name == nullptr) return false;
  if (strncasecmp(name, "pal", 3) == 0) {
    char* end = nullptr;
    long d = std::strtol(name + 3, &end, 10);
    if (end == name + 3 || d < 1 || d > 8) return false;
    trueColour = false;
    depth = uint8_t(d);
  } else {
    // The exact length guarantees that the three digits read below exist.
    if (plat::strLen(name) != 6) return false;
    bool rgb = strncasecmp(name, "rgb", 3) == 0;
    if (!rgb && strncasecmp(name, "bgr", 3) != 0) return false;
    int bits[3];
    for (int i = 0; i < 3; i++) {
      char c = name[3 + i];
      if (c < '1' || c > '9') return false;
      bits[i] = c - '0';
    }
    // The digits run from the highest component to the lowest. For "bgr233" that is blue 2, green
    // 3, red 3, which gives blueMax 3 at shift 6, greenMax 7 at shift 3 and redMax 7 at shift 0.
    int a = bits[0], b = bits[1], c = bits[2];
    trueColour = true;
    depth = uint8_t(a + b + c);
    greenMax = uint16_t((1 << b) - 1);
    greenShift = uint8_t(c);
    if (rgb) {
      redMax = uint16_t((1 << a) - 1);
      redShift = uint8_t(b + c);
      blueMax = uint16_t((1 << c) - 1);
      blueShift = 0;
    } else {
      blueMax = uint16_t((1 << a) - 1);
      blueShift = uint8_t(b + c);
      redMax = uint16_t((1 << c) - 1);
      redShift = 0;
    }
  }
  // The depth is rounded up to a pixel size, never to 24 bpp: rgb555 has depth 15 and gets 16,
  // rgb888 gets 32.
  bpp = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
  bigEndian = false;
  return true;
}

void PixelFormat::print(char* buffer) const {
  const int size = 128;
  plat::strCatFmtSafe(buffer, size, "depth %d (%d bpp)", depth, bpp);
  if (bpp != 8) plat::strCatFmtSafe(buffer, size, " %s-endian", bigEndian ? "big" : "little");
  if (!trueColour) {
    plat::strCatSafe(buffer, size, " colour-map");
    return;
  }
  bool alpha = alphaMax != 0;
  // These widths are the gaps between neighbouring shifts, so they hold only if the components are
  // stacked without holes, red on top; the fills checks prove that before a width is printed. For
  // rgb565 they are 16 - 11 = 5, 11 - 5 = 6 and 5 - 0 = 5.
  int rBits = depth - redShift;
  int gBits = redShift - greenShift;
  int bBits = greenShift - blueShift;
  if (fills(blueMax, blueShift, greenShift) && fills(greenMax, greenShift, redShift)) {
    if (fills(redMax, redShift, depth) && !alpha && blueShift == 0) {
      plat::strCatFmtSafe(buffer, size, " rgb%d%d%d", rBits, gBits, bBits);
      return;
    }
    if (fills(redMax, redShift, depth) && alpha && alphaShift == 0 && blueShift > 0 &&
        fills(alphaMax, 0, blueShift)) {
      plat::strCatFmtSafe(buffer, size, " rgba%d%d%d%d", rBits, gBits, bBits, int(blueShift));
      return;
    }
    // With alpha on top, red ends at alphaShift instead of depth, so rBits would count the alpha
    // bits too and the width is taken afresh.
    if (alpha && blueShift == 0 && fills(redMax, redShift, alphaShift) &&
        fills(alphaMax, alphaShift, depth)) {
      plat::strCatFmtSafe(buffer, size, " argb%d%d%d%d", depth - alphaShift, alphaShift - redShift,
                          gBits, bBits);
      return;
    }
  }
  // The mirror images, red lowest.
  bBits = depth - blueShift;
  gBits = blueShift - greenShift;
  rBits = greenShift - redShift;
  if (fills(redMax, redShift, greenShift) && fills(greenMax, greenShift, blueShift)) {
    if (fills(blueMax, blueShift, depth) && !alpha && redShift == 0) {
      plat::strCatFmtSafe(buffer, size, " bgr%d%d%d", bBits, gBits, rBits);
      return;
    }
    if (fills(blueMax, blueShift, depth) && alpha && alphaShift == 0 && redShift > 0 &&
        fills(alphaMax, 0, redShift)) {
      plat::strCatFmtSafe(buffer, size, " bgra%d%d%d%d", bBits, gBits, rBits, int(redShift));
      return;
    }
    // The letters name components from the highest bits down, not in memory order: rgba32, with
    // red at shift 0 and alpha at 24, is printed as abgr8888.
    if (alpha && redShift == 0 && fills(blueMax, blueShift, alphaShift) &&
        fills(alphaMax, alphaShift, depth)) {
      plat::strCatFmtSafe(buffer, size, " abgr%d%d%d%d", depth - alphaShift, alphaShift - blueShift,
                          gBits, rBits);
      return;
    }
  }
  // Layouts with gaps, overlaps or odd maxima have no short name and are spelled out in raw
  // numbers.
  plat::strCatFmtSafe(buffer, size, " rgb max %d,%d,%d shift %d,%d,%d", redMax, greenMax, blueMax,
                      redShift, greenShift, blueShift);
  if (alpha) plat::strCatFmtSafe(buffer, size, " alpha max %d shift %d", alphaMax, alphaShift);
}

void PixelFormat::rgbaFromPixel(uint32_t v, Rgba& out, const ColourMap* colourMap) const {
  // The shifts apply to the number, so the stored bytes are put in order first. At 8 bpp there is
  // nothing to swap, and 24 bpp has a fixed byte order.
  if (bigEndian && bpp == 16) v = swap16(v);
  if (bigEndian && bpp == 32) v = swap32(v);
  if (!trueColour) {
    // Without a map the colours in out stay as the caller left them; only alpha is set.
    if (colourMap) colourMap->lookup(int(v), &out);
    out.alpha = 255;
    return;
  }
  int r = int(component(v, redShift, redMax));
  int g = int(component(v, greenShift, greenMax));
  int b = int(component(v, blueShift, blueMax));
  // Scaling is skipped when all three maxima are 255, the usual case. If just one differs, all are
  // scaled, which leaves an 8-bit component unchanged.
  if (redMax != 255 || greenMax != 255 || blueMax != 255) {
    r = scaleTo255(r, redMax);
    g = scaleTo255(g, greenMax);
    b = scaleTo255(b, blueMax);
  }
  out.red = r;
  out.green = g;
  out.blue = b;
  int a = int(component(v, alphaShift, alphaMax));
  // A format without alpha is opaque, not transparent as the extracted 0 would suggest.
  if (alphaMax == 0) {
    out.alpha = 255;
  } else {
    out.alpha = alphaMax == 255 ? a : scaleTo255(a, alphaMax);
  }
}

uint32_t PixelFormat::pixelFromRgba(const Rgba& c, const ColourMap* colourMap) const {
  uint32_t v;
  if (!trueColour) {
    v = colourMap ? uint32_t(colourMap->nearest(c)) : 0;
  } else {
    // pixelFromRgb returns the colour bits already in stored byte order, so the alpha bits are
    // swapped on their own before being merged; swapping the sum would undo the first swap. The
    // map can be null here because true colour does not use it.
    v = pixelFromRgb(c, nullptr);
    int a = alphaMax == 255 ? c.alpha : scaleFrom255(c.alpha, alphaMax);
    uint32_t alphaBits = place(uint32_t(a) & alphaMax, alphaShift);
    if (bigEndian && bpp == 16) alphaBits = swap16(alphaBits);
    if (bigEndian && bpp == 32) alphaBits = swap32(alphaBits);
    return v | alphaBits;
  }
  // Only colour-map indices get this far, as the true-colour branch has returned.
  if (bigEndian && bpp == 16) v = swap16(v);
  if (bigEndian && bpp == 32) v = swap32(v);
  return v;
}

uint32_t PixelFormat::pixelFromRgb(const Rgb& c, const ColourMap* colourMap) const {
  uint32_t v;
  if (!trueColour) {
    v = colourMap ? uint32_t(colourMap->nearest(c)) : 0;
  } else {
    int r = c.red, g = c.green, b = c.blue;
    if (redMax != 255 || greenMax != 255 || blueMax != 255) {
      r = scaleFrom255(r, redMax);
      g = scaleFrom255(g, greenMax);
      b = scaleFrom255(b, blueMax);
    }
    // Masking keeps an out-of-range component from spilling into its neighbours. For rgb565, the
    // colour 255, 128, 0 scales to 31, 32, 0 and packs to 0xf800 | 0x0400 = 0xfc00.
    v = place(uint32_t(r) & redMax, redShift) | place(uint32_t(g) & greenMax, greenShift) |
        place(uint32_t(b) & blueMax, blueShift);
  }
  if (bigEndian && bpp == 16) v = swap16(v);
  if (bigEndian && bpp == 32) v = swap32(v);
  return v;
}

const PixelFormat& PixelFormat::native24() {
  static const PixelFormat pf(32, 24, false, true, 255, 255, 255, 16, 8, 0);
  return pf;
}
const PixelFormat& PixelFormat::bgr888() {
  static const PixelFormat pf(32, 24, false, true, 255, 255, 255, 0, 8, 16);
  return pf;
}
const PixelFormat& PixelFormat::rgb565() {
  static const PixelFormat pf(16, 16, false, true, 31, 63, 31, 11, 5, 0);
  return pf;
}
const PixelFormat& PixelFormat::rgb555() {
  // Depth counts 15 colour bits; the top bit of the 16 stays unused.
  static const PixelFormat pf(16, 15, false, true, 31, 31, 31, 10, 5, 0);
  return pf;
}
const PixelFormat& PixelFormat::rgb222() {
  static const PixelFormat pf(8, 6, false, true, 3, 3, 3, 4, 2, 0);
  return pf;
}
const PixelFormat& PixelFormat::rgb111() {
  static const PixelFormat pf(8, 3, false, true, 1, 1, 1, 2, 1, 0);
  return pf;
}
const PixelFormat& PixelFormat::pal8() {
  static const PixelFormat pf(8, 8, false, false, 0, 0, 0, 0, 0, 0);
  return pf;
}
const PixelFormat& PixelFormat::argb32() {
  // The last two arguments are alpha's shift and then its maximum, the reverse of the members'
  // order.
  static const PixelFormat pf(32, 32, false, true, 255, 255, 255, 16, 8, 0, 24, 255);
  return pf;
}
// These four are stored little-endian already, so rewriting them as
// little-endian on each use would change nothing.
const PixelFormat& PixelFormat::rgb888le() {
  static const PixelFormat pf = littleEndianCopy(native24());
  return pf;
}
const PixelFormat& PixelFormat::bgr888le() {
  static const PixelFormat pf = littleEndianCopy(bgr888());
  return pf;
}
const PixelFormat& PixelFormat::argb32le() {
  static const PixelFormat pf = littleEndianCopy(argb32());
  return pf;
}
const PixelFormat& PixelFormat::rgba32() {
  static const PixelFormat pf(32, 32, false, true, 255, 255, 255, 0, 8, 16, 24, 255);
  return pf;
}

}  // namespace rfb
