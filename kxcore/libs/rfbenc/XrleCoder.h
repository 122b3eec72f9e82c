#pragma once

#include "plat/NonCopyable.h"
#include "rfb/Rect.h"
#include "rfbenc/XrleCallback.h"
#include "rfbenc/XrleTileState.h"

namespace rdr {
class OutStream;
}

namespace rfb {

class EncoderCallback;
class PixelBuffer;
class PixelFormat;

// The tile coder of TRLE, ZRLE and ZRLE2: cuts a rectangle into square
// tiles, picks for each the smallest subencoding by its estimated size and
// writes it. With filter on (ZRLE2) every tile goes out raw after a
// prediction filter instead.
class XrleCoder : plat::NonCopyable {
 public:
  // writer: not owned, outlives the coder (scratch memory, protocol
  // generation). hooks: not owned, may be null for the default hooks.
  XrleCoder(EncoderCallback* writer, XrleCallback* hooks, int tileSize, bool reuseAllowed,
            bool resetPerRect, bool filter);

  // Writes the tiles of rect (inside pb, else plat::Exception) to os. A
  // pixel size without a CPIXEL form (24 bits) writes nothing.
  void encodeRect(const Rect& rect, rdr::OutStream& os, PixelBuffer& pb);
  // Forgets both palettes, so the next tile cannot reuse one.
  void resetPalettes();
  // Whether the tiles go through a compressor, which changes what the
  // subencodings cost.
  void setCompressed(bool on) { state.compressed = on; }

  // Analysis alone: the estimated body size of the w x h tile at pixels, in
  // pf, against the current palettes. pixels must have room for one more
  // pixel, and are changed: a sentinel goes after them and the spare byte
  // of 3-byte CPIXELs is zeroed. Writes nothing. 0 for a pixel size without
  // a CPIXEL form.
  int analyseTile(uint8_t* pixels, int w, int h, const PixelFormat& pf);

  // How the pixels of pf go on the wire for the protocol generation.
  static CpixelKind cpixelKind(const PixelFormat& pf, int protocolMajor);
  static int cpixelSize(CpixelKind kind);

 private:
  // Settings of the state for the pixel format of a rectangle.
  bool prepare(const PixelFormat& pf);

  EncoderCallback* writer;  // not owned
  XrleCallback* hooks;      // not owned; never null
  XrleCallback defaultHooks;
  const int tileSize;
  const bool reuseAllowed;
  const bool resetPerRect;
  XrleTileState state;
};

}  // namespace rfb
