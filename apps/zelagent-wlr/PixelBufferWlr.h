#pragma once

// The wlroots agent's frame buffer: the pixels the compositor copies into
// the shared-memory segment, described by the frame they were copied as.
// Nothing is copied on the way to the server, which maps the same segment.

#include <memory>

#include "rfb/FullFramePixelBuffer.h"

namespace plat {
class SharedMem;
}

namespace wlr {

class WlrScreenMgr;

class PixelBufferWlr : public rfb::FullFramePixelBuffer {
 public:
  // The screencopy state's current frame; the segment is shared, so the
  // pixels stay mapped while this lives even when the state makes a new one.
  // Raises plat::Exception when the state has no frame yet.
  explicit PixelBufferWlr(const WlrScreenMgr& screen);
  ~PixelBufferWlr() override;
  PixelBufferWlr(const PixelBufferWlr&) = delete;
  PixelBufferWlr& operator=(const PixelBufferWlr&) = delete;

  plat::SharedMem* getSharedMem() override { return segment_.get(); }

 private:
  std::shared_ptr<plat::SharedMem> segment_;
};

}  // namespace wlr
