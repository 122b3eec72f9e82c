#include "rfb/TransPixelBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "plat/Exception.h"
#include "rfb/Region.h"
#include "rfb/impl/pixelAccess.h"
#include "rfb/impl/transInitTempl.h"
#include "rfb/impl/transSimd.h"

namespace rfb {

namespace {

template <int kBytes>
struct Entry {
  using type = uint32_t;
};
template <>
struct Entry<1> {
  using type = uint8_t;
};
template <>
struct Entry<2> {
  using type = uint16_t;
};

int pixelBytes(int bpp) {
  return bpp / 8;
}

int safeShift(int s) {
  return s < 32 ? s : 31;
}

// out = table[stored input value], for 8- and 16-bit inputs.
template <int kIn, int kOut>
void transWhole(const void* table, const PixelFormat&, const uint8_t* in, int inStride,
                const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  using E = typename Entry<kOut>::type;
  const E* t = static_cast<const E*>(table);
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * kIn;
    uint8_t* op = out + ptrdiff_t(y) * outStride * kOut;
    for (int x = 0; x < w; x++)
      impl::store<kOut>(op + x * kOut, t[impl::load<kIn>(ip + x * kIn)]);
  }
}

// out = R[red field] + G[green field] + B[blue field]; with kFinal, that sum
// indexes a last table M.
template <int kIn, int kOut, bool kFinal>
void transComponents(const void* table, const PixelFormat& inPF, const uint8_t* in, int inStride,
                     const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  using E = typename Entry<kOut>::type;
  const E* red = static_cast<const E*>(table);
  const E* green = red + inPF.redMax + 1;
  const E* blue = green + inPF.greenMax + 1;
  const E* final = blue + inPF.blueMax + 1;
  const uint32_t rm = inPF.redMax, gm = inPF.greenMax, bm = inPF.blueMax;
  const int rs = safeShift(inPF.redShift), gs = safeShift(inPF.greenShift),
            bs = safeShift(inPF.blueShift);
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * kIn;
    uint8_t* op = out + ptrdiff_t(y) * outStride * kOut;
    for (int x = 0; x < w; x++) {
      uint32_t v = impl::load<kIn>(ip + x * kIn);
      uint32_t o = uint32_t(red[(v >> rs) & rm]) + green[(v >> gs) & gm] + blue[(v >> bs) & bm];
      if constexpr (kFinal) o = final[o];
      impl::store<kOut>(op + x * kOut, o);
    }
  }
}

// The rgb555 layout with its shifts fixed at compile time.
template <int kOut>
void trans555(const void* table, const PixelFormat&, const uint8_t* in, int inStride,
              const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  using E = typename Entry<kOut>::type;
  const E* red = static_cast<const E*>(table);
  const E* green = red + 32;
  const E* blue = green + 32;
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 2;
    uint8_t* op = out + ptrdiff_t(y) * outStride * kOut;
    for (int x = 0; x < w; x++) {
      uint32_t v = impl::load<2>(ip + x * 2);
      impl::store<kOut>(op + x * kOut,
                        uint32_t(red[(v >> 10) & 31]) + green[(v >> 5) & 31] + blue[v & 31]);
    }
  }
}

// Per-component translation between 32-bit formats whose red, green and
// blue are whole bytes: the tables would map each byte to itself, so the
// bytes are moved directly (alpha bits 0, as the tables give). The shifts
// are uniform across the row, which lets the compiler vectorise the loop.
void transBytes32(const void*, const PixelFormat& inPF, const uint8_t* in, int inStride,
                  const PixelFormat& outPF, uint8_t* out, int outStride, int w, int h) {
  const uint32_t irs = inPF.redShift, igs = inPF.greenShift, ibs = inPF.blueShift;
  // A big-endian output stores its bytes reversed: place each byte there.
  auto stored = [&](int s) { return uint32_t(outPF.bigEndian ? 24 - s : s); };
  const uint32_t ors = stored(outPF.redShift), ogs = stored(outPF.greenShift),
                 obs = stored(outPF.blueShift);
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * 4;
    for (int x = 0; x < w; x++) {
      uint32_t v = impl::load<4>(ip + x * 4);
      uint32_t o =
          (((v >> irs) & 255) << ors) | (((v >> igs) & 255) << ogs) | (((v >> ibs) & 255) << obs);
      impl::store<4>(op + x * 4, o);
    }
  }
}

// (c * max + 127) / 255 for c, max in 0..255, without a division: exact for
// every n = c * max + 127 up to 65152, and within 16 bits throughout, so the
// vectoriser can use 16-bit lanes.
template <int kMax>
inline uint16_t scaleByte(uint16_t c) {
  uint16_t n = uint16_t(c * kMax + 127);
  return uint16_t((n + 1 + (n >> 8)) >> 8);
}

// What the per-component tables give for an input with red, green and blue
// bytes at 16, 8 and 0 (the desktop's formats) and one common output layout,
// computed with the layout fixed at compile time instead of looked up.
template <int kOut, int kRedMax, int kGreenMax, int kBlueMax, int kRedShift, int kGreenShift,
          int kBlueShift, bool kSwap>
void transFixed(const void*, const PixelFormat&, const uint8_t* in, int inStride,
                const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * kOut;
    for (int x = 0; x < w; x++) {
      uint32_t v = impl::load<4>(ip + x * 4);
      uint16_t r = scaleByte<kRedMax>(uint8_t(v >> 16));
      uint16_t g = scaleByte<kGreenMax>(uint8_t(v >> 8));
      uint16_t b = scaleByte<kBlueMax>(uint8_t(v));
      uint16_t o = uint16_t((r << kRedShift) | (g << kGreenShift) | (b << kBlueShift));
      if constexpr (kSwap) o = uint16_t((o << 8) | (o >> 8));
      impl::store<kOut>(op + x * kOut, o);
    }
  }
}

struct FixedLayout {
  int bpp;
  bool bigEndian;
  int redMax, greenMax, blueMax, redShift, greenShift, blueShift;
  TransPixelBuffer::TransFn fn;
};

#define ZEL_FIXED(bpp, be, rm, gm, bm, rs, gs, bs) \
  { bpp, be, rm, gm, bm, rs, gs, bs, transFixed<bpp / 8, rm, gm, bm, rs, gs, bs, be> }

// The layouts viewers ask for most.
const FixedLayout kFixedLayouts[] = {
    ZEL_FIXED(16, false, 31, 63, 31, 11, 5, 0),  // rgb565
    ZEL_FIXED(16, true, 31, 63, 31, 11, 5, 0),
    ZEL_FIXED(16, false, 31, 63, 31, 0, 5, 11),  // bgr565
    ZEL_FIXED(16, true, 31, 63, 31, 0, 5, 11),
    ZEL_FIXED(16, false, 31, 31, 31, 10, 5, 0),  // rgb555
    ZEL_FIXED(16, true, 31, 31, 31, 10, 5, 0),
    ZEL_FIXED(16, false, 31, 31, 31, 0, 5, 10),  // bgr555
    ZEL_FIXED(16, true, 31, 31, 31, 0, 5, 10),
    ZEL_FIXED(8, false, 7, 7, 3, 0, 3, 6),  // bgr233
    ZEL_FIXED(8, false, 7, 7, 3, 5, 2, 0),  // rgb332
};

#undef ZEL_FIXED

TransPixelBuffer::TransFn fixedFn(const PixelFormat& in, const PixelFormat& out, int simd) {
  if (in.bpp != 32 || !in.trueColour || in.redMax != 255 || in.greenMax != 255 ||
      in.blueMax != 255 || in.redShift != 16 || in.greenShift != 8 || in.blueShift != 0 ||
      !out.trueColour) {
    return nullptr;
  }
  for (const FixedLayout& l : kFixedLayouts) {
    if (out.bpp == l.bpp && (out.bigEndian == l.bigEndian || out.bpp == 8) &&
        out.redMax == l.redMax && out.greenMax == l.greenMax && out.blueMax == l.blueMax &&
        out.redShift == l.redShift && out.greenShift == l.greenShift &&
        out.blueShift == l.blueShift) {
      if (auto fn = impl::simdFixed(simd, l.bpp, l.bigEndian, l.redMax, l.greenMax, l.blueMax,
                                    l.redShift, l.greenShift, l.blueShift)) {
        return fn;
      }
      return l.fn;
    }
  }
  return nullptr;
}

// Input bytes 2, 1, 0 (byte 3 dropped).
void shuffle32to24(const void*, const PixelFormat&, const uint8_t* in, int inStride,
                   const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * 3;
    for (int x = 0; x < w; x++, ip += 4, op += 3) {
      op[0] = ip[2];
      op[1] = ip[1];
      op[2] = ip[0];
    }
  }
}

// Input bytes 2, 1, 0, then a zero byte.
void shuffle24to32(const void*, const PixelFormat&, const uint8_t* in, int inStride,
                   const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 3;
    uint8_t* op = out + ptrdiff_t(y) * outStride * 4;
    for (int x = 0; x < w; x++, ip += 3, op += 4) {
      uint32_t v = uint32_t(ip[2]) | (uint32_t(ip[1]) << 8) | (uint32_t(ip[0]) << 16);
      impl::store<4>(op, v);
    }
  }
}

// The input pixel with bytes 0 and 2 exchanged.
void shuffle32to32(const void*, const PixelFormat&, const uint8_t* in, int inStride,
                   const PixelFormat&, uint8_t* out, int outStride, int w, int h) {
  for (int y = 0; y < h; y++) {
    const uint8_t* ip = in + ptrdiff_t(y) * inStride * 4;
    uint8_t* op = out + ptrdiff_t(y) * outStride * 4;
    for (int x = 0; x < w; x++) {
      uint32_t v = impl::load<4>(ip + x * 4);
      impl::store<4>(op + x * 4, (v & 0xff00ff00u) | ((v >> 16) & 0xff) | ((v & 0xff) << 16));
    }
  }
}

using TransFn = TransPixelBuffer::TransFn;

template <int kIn>
TransFn pickWhole(int outBytes) {
  switch (outBytes) {
    case 1:
      return transWhole<kIn, 1>;
    case 2:
      return transWhole<kIn, 2>;
    case 3:
      return transWhole<kIn, 3>;
  }
  return transWhole<kIn, 4>;
}

TransFn wholeFn(int inBytes, int outBytes) {
  return inBytes == 1 ? pickWhole<1>(outBytes) : pickWhole<2>(outBytes);
}

template <int kIn, bool kFinal>
TransFn pickComponents(int outBytes) {
  switch (outBytes) {
    case 1:
      return transComponents<kIn, 1, kFinal>;
    case 2:
      return transComponents<kIn, 2, kFinal>;
    case 3:
      return transComponents<kIn, 3, kFinal>;
  }
  return transComponents<kIn, 4, kFinal>;
}

template <bool kFinal>
TransFn componentsFn(int inBytes, int outBytes) {
  switch (inBytes) {
    case 2:
      return pickComponents<2, kFinal>(outBytes);
    case 3:
      return pickComponents<3, kFinal>(outBytes);
  }
  return pickComponents<4, kFinal>(outBytes);
}

TransFn fn555(int outBytes) {
  switch (outBytes) {
    case 1:
      return trans555<1>;
    case 2:
      return trans555<2>;
    case 3:
      return trans555<3>;
  }
  return trans555<4>;
}

bool is555(const PixelFormat& pf) {
  return pf.bpp == 16 && pf.trueColour && pf.redMax == 31 && pf.greenMax == 31 &&
         pf.blueMax == 31 && pf.redShift == 10 && pf.greenShift == 5 && pf.blueShift == 0 &&
         pf.alphaShift == 0;
}

bool wholeBytes32(const PixelFormat& pf) {
  return pf.bpp == 32 && pf.trueColour && pf.redMax == 255 && pf.greenMax == 255 &&
         pf.blueMax == 255 && pf.redShift % 8 == 0 && pf.greenShift % 8 == 0 &&
         pf.blueShift % 8 == 0 && pf.redShift <= 24 && pf.greenShift <= 24 && pf.blueShift <= 24;
}

// Cube levels per component for a colour-map output of the given depth:
// the most levels whose cube fits in 2^depth entries.
int cubeLevels(int depth) {
  int n = 1 << depth;
  if (n <= 2) return 0;
  if (n <= 7) return 1;
  int levels = 2;
  while ((levels + 1) * (levels + 1) * (levels + 1) <= n)
    levels++;
  return levels;
}

std::atomic<int> simdCap{int(TransPixelBuffer::Simd::kAvx2)};

int simdLevel() {
  return std::min(simdCap.load(std::memory_order_relaxed), impl::cpuSimdLevel());
}

}  // namespace

TransPixelBuffer::Simd TransPixelBuffer::cpuSimd() {
  return Simd(impl::cpuSimdLevel());
}

TransPixelBuffer::Simd TransPixelBuffer::limitSimd(Simd cap) {
  return Simd(simdCap.exchange(int(cap)));
}

TransPixelBuffer::TransPixelBuffer(bool perComponent16) : perComponent16_(perComponent16) {}

TransPixelBuffer::~TransPixelBuffer() = default;

void TransPixelBuffer::setUnderlying(PixelBuffer* pb) {
  bool hadUnderlying = underlying_ != nullptr;
  underlying_ = pb;
  if (!pb) {
    rect = Rect();
    return;
  }
  rect = pb->getRect();
  if (hadUnderlying && pb->getPF() == inPF_) return;
  inPF_ = pb->getPF();
  rebuild();
}

void TransPixelBuffer::setPF(const PixelFormat& newPF) {
  if (newPF == pf) return;
  pf = newPF;
  if (underlying_) rebuild();
}

void TransPixelBuffer::setOutColourMap(const ColourMap* cm) {
  outColourMap_ = cm;
  if (underlying_) rebuild();
}

void TransPixelBuffer::setReducedFormat(const PixelFormat& reduced) {
  if (reduced.trueColour) reducedPF_ = std::make_unique<PixelFormat>(reduced);
}

void TransPixelBuffer::setTable(size_t bytes) {
  table_.reset(new uint32_t[(bytes + 3) / 4]());
}

void TransPixelBuffer::rebuild() {
  const PixelFormat& inPF = inPF_;
  PLAT_ASSERT(inPF.isValid());
  PLAT_ASSERT(pf.isValid());
  ownedCube_.reset();
  table_.reset();
  transFn_ = nullptr;

  const int inBytes = pixelBytes(inPF.bpp);
  const int outBytes = pixelBytes(pf.bpp);
  const int entry = impl::entryBytes(pf);
  const ColourMap* inCM = underlying_ ? underlying_->getColourMap() : nullptr;
  const int simd = simdLevel();

  if (!pf.trueColour) {
    if (!inPF.trueColour) {
      if (inPF.bpp == pf.bpp && !outColourMap_) return;
      PLAT_ASSERT(inPF.bpp <= 16);
      setTable(size_t(entry) << inPF.bpp);
      impl::buildWholePixel(table_.get(), inPF, inCM, pf, getColourMap(), nullptr);
      transFn_ = wholeFn(inBytes, outBytes);
      return;
    }
    int levels = cubeLevels(pf.depth);
    ownedCube_ = std::make_unique<ColorCubeOrth>(levels, levels, levels);
    const ColourMap* target = getColourMap();
    if (inPF.bpp >= 24 || (inPF.bpp == 16 && perComponent16_)) {
      PLAT_ASSERT(inPF.isNativeEndian());
      // Sums of byte-swapped indexes could carry: swap in a final table.
      bool swapped = pf.bigEndian && pf.bpp != 8 && pf.bpp != 24;
      const ColourMap* orthCM = target->isOrthogonal() ? target : ownedCube_.get();
      PLAT_ASSERT(orthCM->isOrthogonal());
      const ColourMap* finalCM = nullptr;
      if (orthCM != target) {
        finalCM = target;
      } else if (swapped) {
        finalCM = orthCM;
      }
      size_t entries = impl::perComponentEntries(inPF);
      if (finalCM) entries += size_t(orthCM->size() > 0 ? orthCM->size() : 1);
      // Room behind the tables for their vector form.
      bool vector = simd > 0 && !finalCM && inBytes == 4 && outBytes == 1;
      setTable(entries * size_t(entry) + (vector ? impl::cubeStepsBytes() : 0));
      impl::buildCube(table_.get(), inPF, pf, *orthCM, finalCM, swapped);
      if (vector && impl::buildCubeSteps(table_.get(), inPF)) {
        transFn_ = impl::simdCube(simd);
        return;
      }
      transFn_ =
          finalCM ? componentsFn<true>(inBytes, outBytes) : componentsFn<false>(inBytes, outBytes);
      return;
    }
    setTable(size_t(entry) << inPF.bpp);
    impl::buildWholePixel(table_.get(), inPF, inCM, pf, target, nullptr);
    transFn_ = wholeFn(inBytes, outBytes);
    return;
  }

  const PixelFormat* reduced =
      reducedPF_ && reducedPF_->depth < pf.depth ? reducedPF_.get() : nullptr;
  if (inPF == pf && !reduced) return;

  if (!reduced && inPF.trueColour) {
    if (inPF.bpp == 32 && pf.bpp == 24) {
      PixelFormat t = inPF;
      t.bigEndian = !t.bigEndian;
      if (t.toLittleEndian() && t.redShift >= 8 && t.greenShift >= 8 && t.blueShift >= 8 &&
          (t.alphaMax == 0 || t.alphaShift >= 8)) {
        t.bpp = 24;
        t.redShift -= 8;
        t.greenShift -= 8;
        t.blueShift -= 8;
        if (t.alphaMax != 0) t.alphaShift -= 8;
        if (pf == t) {
          transFn_ = shuffle32to24;
          return;
        }
      }
    } else if (inPF.bpp == 24 && pf.bpp == 32) {
      PixelFormat t = inPF;
      t.bigEndian = !t.bigEndian;
      if (t.toLittleEndian()) {
        t.bpp = 32;
        if (pf == t) {
          transFn_ = shuffle24to32;
          return;
        }
      }
    } else if (inPF.bpp == 32 && pf.bpp == 32 && inPF.isByteAligned()) {
      PixelFormat t = inPF;
      t.toLittleEndian();
      t.redShift = uint8_t(24 - (t.redShift + 8) % 32);
      t.greenShift = uint8_t(24 - (t.greenShift + 8) % 32);
      t.blueShift = uint8_t(24 - (t.blueShift + 8) % 32);
      t.alphaShift = t.alphaMax != 0 ? uint8_t(24 - (t.alphaShift + 8) % 32) : pf.alphaShift;
      if (pf == t) {
        transFn_ = impl::simdSwap02(simd);
        if (!transFn_) transFn_ = shuffle32to32;
        return;
      }
    }
  }

  if (!inPF.trueColour || inPF.bpp == 8 || (inPF.bpp == 16 && !perComponent16_)) {
    PLAT_ASSERT(inPF.bpp <= 16);
    setTable(size_t(entry) << inPF.bpp);
    impl::buildWholePixel(table_.get(), inPF, inCM, pf, nullptr, reduced);
    transFn_ = wholeFn(inBytes, outBytes);
    return;
  }
  PLAT_ASSERT(inPF.isNativeEndian());
  bool identityReduce =
      !reduced || (reduced->redMax == 255 && reduced->greenMax == 255 && reduced->blueMax == 255);
  if (identityReduce && wholeBytes32(inPF) && wholeBytes32(pf)) {
    transFn_ = impl::simdBytes32(simd);
    if (!transFn_) transFn_ = transBytes32;
    return;
  }
  if (identityReduce) {
    if (TransFn fn = fixedFn(inPF, pf, simd)) {
      transFn_ = fn;
      return;
    }
  }
  setTable(impl::perComponentEntries(inPF) * size_t(entry));
  impl::buildPerComponent(table_.get(), inPF, pf, reduced);
  transFn_ = is555(inPF) ? fn555(outBytes) : componentsFn<false>(inBytes, outBytes);
}

void TransPixelBuffer::getImage(void* dst, const Rect& r, int dstStride) {
  PLAT_ASSERT(underlying_);
  if (!transFn_) {
    underlying_->getImage(dst, r, dstStride);
    return;
  }
  if (r.isEmpty()) return;
  int inStride = 0;
  const uint8_t* in = underlying_->getPixelsR(r, &inStride);
  if (dstStride == 0) dstStride = r.width();
  transFn_(table_.get(), inPF_, in, inStride, pf, static_cast<uint8_t*>(dst), dstStride, r.width(),
           r.height());
}

const ColourMap* TransPixelBuffer::getColourMap() const {
  if (outColourMap_) return outColourMap_;
  if (ownedCube_) return ownedCube_.get();
  return underlying_ ? underlying_->getColourMap() : nullptr;
}

const uint8_t* TransPixelBuffer::getPixelsR(const Rect& r, int* stride) {
  PLAT_ASSERT(underlying_);
  if (!transFn_) return underlying_->getPixelsR(r, stride);
  if (!scratch_) scratch_ = std::make_unique<ManagedPixelBuffer>();
  scratch_->setPF(pf);
  scratch_->setSize(r.width(), r.height());
  getImage(scratch_->getData(), r, 0);
  if (stride) *stride = scratch_->getStride();
  return scratch_->getData();
}

void TransPixelBuffer::grabRegion(const Region& region) {
  if (underlying_) underlying_->grabRegion(region);
}

}  // namespace rfb
