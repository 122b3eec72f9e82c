#pragma once

#include <cstdint>
#include <memory>

#include "rfb/ColorCubeOrth.h"
#include "rfb/ManagedPixelBuffer.h"
#include "rfb/PixelBuffer.h"

namespace rfb {

// Presents an underlying buffer in another pixel format (a viewer's).
// Translation is table-driven and chosen again whenever the input format,
// the output format or the output colour map change; rebuild() must be
// called when the colours of a colour map in use change. Without any
// translation needed, reads go straight to the underlying buffer.
class TransPixelBuffer : public PixelBuffer {
 public:
  // perComponent16: 16-bit inputs use per-component tables instead of a
  // 65536-entry table.
  explicit TransPixelBuffer(bool perComponent16 = false);
  ~TransPixelBuffer() override;
  TransPixelBuffer(const TransPixelBuffer&) = delete;
  TransPixelBuffer& operator=(const TransPixelBuffer&) = delete;

  // Not owned; must outlive its use here. Null leaves an empty rectangle.
  void setUnderlying(PixelBuffer* pb);
  void setPF(const PixelFormat& pf);
  // The colour map of a colour-map output; not owned.
  void setOutColourMap(const ColourMap* cm);
  // A coarser true-colour format that output colours are passed through;
  // used from the next rebuild. Colour-map formats are ignored.
  void setReducedFormat(const PixelFormat& pf);
  void rebuild();

  // Vector instruction sets translation may use, narrowest first.
  enum class Simd { kNone, kSse2, kAvx2 };
  // The widest this processor runs.
  static Simd cpuSimd();
  // Caps what rebuilds from now on use, so that tests can compare each
  // level with the portable tables; returns the cap before.
  static Simd limitSimd(Simd cap);

  void getImage(void* dst, const Rect& r, int dstStride) override;
  // The output colour map, else the colour cube made for a colour-map
  // output, else the underlying buffer's.
  const ColourMap* getColourMap() const override;
  // Translated pixels stay valid until the next call.
  const uint8_t* getPixelsR(const Rect& r, int* stride) override;
  void grabRegion(const Region& region) override;

  // The translate step: table, input format, input pixels and stride,
  // output format, output pixels and stride, width, height (strides in
  // pixels).
  using TransFn = void (*)(const void* table, const PixelFormat& inPF, const uint8_t* in,
                           int inStride, const PixelFormat& outPF, uint8_t* out, int outStride,
                           int width, int height);

 private:
  void setTable(size_t bytes);

  bool perComponent16_;
  PixelBuffer* underlying_ = nullptr;  // not owned
  PixelFormat inPF_;                   // underlying's format at the last rebuild
  std::unique_ptr<uint32_t[]> table_;  // the lookup table, 4-byte aligned
  TransFn transFn_ = nullptr;          // null: pixels pass through
  std::unique_ptr<ColorCubeOrth> ownedCube_;
  const ColourMap* outColourMap_ = nullptr;  // not owned
  std::unique_ptr<ManagedPixelBuffer> scratch_;
  std::unique_ptr<PixelFormat> reducedPF_;
};

}  // namespace rfb
