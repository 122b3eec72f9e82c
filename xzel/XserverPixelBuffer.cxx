/*
 * Describes X's own frame memory as a pixel buffer without copying it, so setup() has to run again
 * for each new layout.
 */
#include "xzel/XserverPixelBuffer.h"

#include <stdlib.h>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "xif.h"
#include "xzel/Screens.h"
#include "xzel/XserverDesktop.h"

namespace xzel {
namespace {

plat::LogSrc vlog("XserverPb");

}  // namespace

XserverPixelBuffer::~XserverPixelBuffer() = default;

bool XserverPixelBuffer::setup(int screen, const rfb::ColourMap* cm, const ScreenLayout& l) {
  screen_ = screen;
  colourMap = cm;
  framebuffer_ = l.framebuffer;
  const xzel_pixfmt& f = l.format;
  // Only -3 reaches the caller, as an exception; -1 and unknown codes end the process.
  switch (l.formatResult) {
    case 0:
      break;
    case -1:
      vlog.error("no pixmap format for root depth???");
      abort();
    case -3:
      throw plat::Exception(plat::kFmt, "Unsupported palettized visual depth %d", f.depth);
    default:
      vlog.error("no visual rec for root visual???");
      abort();
  }
  pf = toPixelFormat(f);
  rect = rfb::Rect(0, 0, l.width, l.height);
  data = l.framebuffer;
  // A reported stride of 0 with width 1920 gives 1920: rows without padding.
  this->stride = l.stride ? l.stride : l.width;
  return true;
}

void XserverPixelBuffer::grabRegion(const rfb::Region&) {}

}  // namespace xzel
