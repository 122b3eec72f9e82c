#include "xzel/XserverPixelBuffer.h"

#include <stdlib.h>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "xif.h"
#include "xzel/Screens.h"

namespace xzel {
namespace {

plat::LogSrc vlog("XserverPb");

}  // namespace

XserverPixelBuffer::~XserverPixelBuffer() = default;

bool XserverPixelBuffer::setup(int screen, const rfb::ColourMap* cm, uint8_t* framebuffer,
                               int stride) {
  screen_ = screen;
  colourMap = cm;
  framebuffer_ = framebuffer;
  xzel_pixfmt f;
  switch (xzel_x_screenFormat(screen, &f)) {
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
  int w = 0, h = 0;
  xzel_x_screenSize(screen, &w, &h);
  pf = toPixelFormat(f);
  rect = rfb::Rect(0, 0, w, h);
  data = framebuffer;
  this->stride = stride ? stride : w;
  return true;
}

void XserverPixelBuffer::grabRegion(const rfb::Region&) {}

}  // namespace xzel
