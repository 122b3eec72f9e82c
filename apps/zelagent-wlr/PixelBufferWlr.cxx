/*
 * Presents the screen's current shared-memory frame as a pixel buffer.
 */
#include "PixelBufferWlr.h"

#include "WlrScreenMgr.h"
#include "plat/Exception.h"
#include "plat/unix/SharedMem.h"

namespace wlr {

PixelBufferWlr::PixelBufferWlr(const WlrScreenMgr& screen) : segment_(screen.segment()) {
  if (!segment_) throw plat::Exception("no frame captured");
  pf = screen.pixelFormat();
  rect = screen.frameRect();
  colourMap = nullptr;
  data = segment_->data();
  // The frame's stride counts bytes, this one pixels of 4 bytes: 7680 becomes 1920.
  stride = int(screen.frameDesc().stride / 4);
}

PixelBufferWlr::~PixelBufferWlr() = default;

}  // namespace wlr
