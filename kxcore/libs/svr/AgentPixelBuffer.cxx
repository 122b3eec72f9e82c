#include "svr/AgentPixelBuffer.h"

#include <string.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/Exception.h"
#include "plat/unix/SharedMem.h"

namespace svr {

namespace {

int colourMapSize(const rfb::PixelFormat& pf) {
  if (pf.trueColour) return 0;
  // The agent's colour-map messages reach index 255 at most.
  return 1 << (pf.depth < 8 ? pf.depth : 8);
}

}  // namespace

int64_t AgentPixelBuffer::frameBytes(const rfb::PixelFormat& pf, const rfb::Rect& rect,
                                     int stride) {
  if (stride == 0) stride = rect.width();
  if (rect.isEmpty()) return 0;
  return int64_t(rect.height()) * stride * pf.bpp / 8;
}

AgentPixelBuffer::AgentPixelBuffer(const rfb::PixelFormat& pf_, const rfb::Rect& rect_, int stride_,
                                   std::unique_ptr<plat::SharedMem> shm)
    : colours_(colourMapSize(pf_)), shm_(std::move(shm)) {
  pf = pf_;
  rect = rect_;
  stride = stride_ ? stride_ : rect_.width();
  colourMap = pf.trueColour ? nullptr : &colours_;
  const int64_t nBytes = frameBytes(pf, rect, stride);
  if (shm_) {
    // The segment comes from the agent: it must hold the frame it announces.
    if (int64_t(shm_->size()) < nBytes) {
      throw plat::Exception(plat::kFmt,
                            "Shared memory of %u bytes is smaller than the frame of %lld bytes",
                            shm_->size(), (long long)nBytes);
    }
    data = shm_->data();
    return;
  }
  if (nBytes > INT_MAX) {
    throw plat::Exception(plat::kFmt, "Frame buffer of %dx%d at %d bpp is too large", rect.width(),
                          rect.height(), int(pf.bpp));
  }
  if (nBytes > 0) {
    own_ = static_cast<uint8_t*>(calloc(size_t(nBytes), 1));
    if (!own_) throw std::bad_alloc();
    ownBytes_ = size_t(nBytes);
  }
  data = own_;
}

AgentPixelBuffer::~AgentPixelBuffer() {
  if (own_) {
    // What the frame showed does not outlive it in freed memory.
    explicit_bzero(own_, ownBytes_);
    free(own_);
  }
}

std::unique_ptr<plat::SharedMem> AgentPixelBuffer::releaseSharedMem() {
  if (shm_) data = nullptr;
  return std::move(shm_);
}

}  // namespace svr
