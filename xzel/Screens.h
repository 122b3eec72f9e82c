#pragma once

// The screen table that the command line fills, and the arithmetic of the
// framebuffers. Nothing here touches the X server.

#include "xif.h"

namespace rfb {
class PixelFormat;
}

namespace xzel {

// The pixel format of a depth 1..24: up to 8 colour-mapped, above that
// true colour with green the largest share and blue at shift 0.
xzel_pixfmt pixelFormatForDepth(int depth);
xzel_pixfmt fromPixelFormat(const rfb::PixelFormat& pf);
rfb::PixelFormat toPixelFormat(const xzel_pixfmt& f);

// The defaults of every record, the screen count, the last screen and the
// pixmap depths.
void setScreenDefaults();
// setScreenDefaults unless done already.
void ensureScreenDefaults();

extern int lastScreen;

}  // namespace xzel
