#pragma once

#include <cstdint>

#include "rfb/TransPixelBuffer.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/JpegEncoder.h"
#include "rfbenc/XrleCoder.h"
#include "rfbenc/ZRLEEncoder.h"

namespace rfb {

// Encoding 22: JPEG for the photographic parts of a rectangle, ZRLE for the
// rest. Every 16 x 16 block is classified; neighbouring blocks of one kind
// along a 16-row band form one run, sent as u16 width, u8 kind (0 JPEG,
// 1 ZRLE) and the run's body. The peer reads runs until the band's width is
// covered, and bands until the rectangle's height is.
class JrleEncoder : public Encoder {
 public:
  JrleEncoder(EncoderCallback* writer, int encoding);
  ~JrleEncoder() override;
  static std::unique_ptr<Encoder> create(EncoderCallback* writer, int encoding);

  // Boxes widened to the 16 x 16 grid through origin.
  void alignRegion(Region& region, const plat::Point& origin) override;
  void writeRectData(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb,
                     PixelBuffer& nativePb) override;
  // The ZRLE part's reset; the JPEG part keeps its tables.
  void reset() override;

  // Continuous tone: the block's estimated tile size shrinks by more than a
  // depth-dependent threshold when its colours are coarsened. Never for a
  // native depth of 8 or less. Uses the reduced buffer set up for the
  // rectangle being written.
  bool isPhotographic(const Rect& block, PixelBuffer& pb, PixelBuffer& nativePb);

 private:
  void writeRun(const Rect& run, int kind, rdr::OutStream& os, PixelBuffer& pb,
                PixelBuffer& nativePb);

  static constexpr int kBlock = 16;

  JpegEncoder jpeg;
  ZRLEEncoder zrle;
  XrleCoder analyser;  // the tile analysis alone, for the classification
  uint32_t block[kBlock * kBlock + 1];
  TransPixelBuffer reduced;       // nativePb with each channel cut to a few bits
  TransPixelBuffer zrlePb;        // nativePb in the viewer's format
  bool zrlePbTrueColour = false;  // zrlePb set up for a true-colour viewer
};

}  // namespace rfb
