#pragma once

#include <cstdint>
#include <memory>

#include "rfb/FullFramePixelBuffer.h"
#include "rfb/ManagedColourMap.h"

namespace plat {
class SharedMem;
}

namespace svr {

// The capture agent's frame buffer: the pixels live in a shared-memory
// segment that the agent writes, or, before the agent has given one, in
// zeroed memory of our own.
class AgentPixelBuffer : public rfb::FullFramePixelBuffer {
 public:
  // stride: pixels per row, 0 meaning the width. shm: the segment, or null
  // for own memory. A segment smaller than height * stride * bpp / 8 bytes,
  // and own memory beyond 2 GiB, raise plat::Exception.
  AgentPixelBuffer(const rfb::PixelFormat& pf, const rfb::Rect& rect, int stride,
                   std::unique_ptr<plat::SharedMem> shm);
  ~AgentPixelBuffer() override;
  AgentPixelBuffer(const AgentPixelBuffer&) = delete;
  AgentPixelBuffer& operator=(const AgentPixelBuffer&) = delete;

  // The bytes a frame of that shape needs.
  static int64_t frameBytes(const rfb::PixelFormat& pf, const rfb::Rect& rect, int stride);

  plat::SharedMem* getSharedMem() override { return shm_.get(); }
  // Hands the segment on to the next buffer; this one is left without
  // pixels and must not be read any more.
  std::unique_ptr<plat::SharedMem> releaseSharedMem();

  // Empty for true colour, else 256 entries at most (all the agent can set).
  rfb::ManagedColourMap& colours() { return colours_; }

 private:
  rfb::ManagedColourMap colours_;
  std::unique_ptr<plat::SharedMem> shm_;
  uint8_t* own_ = nullptr;  // owned (calloc); null with a segment
  size_t ownBytes_ = 0;
};

}  // namespace svr
