#pragma once

// The screencopy state of the wlroots agent: frames of one output copied by
// the compositor straight into a POSIX shared-memory segment, which is the
// frame buffer the server maps. Event-loop thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rfb/PixelFormat.h"
#include "rfb/Rect.h"

struct wl_buffer;
struct wl_display;
struct wl_output;
struct wl_shm;
struct zwlr_screencopy_frame_v1;
struct zwlr_screencopy_manager_v1;

namespace plat {
class SharedMem;
}

namespace wlr {

class WlrScreenMgr {
 public:
  // What the compositor copies a frame into: a wl_shm format and the
  // buffer's shape.
  struct FrameDesc {
    uint32_t format = 0;
    uint32_t width = 0, height = 0, stride = 0;
    bool operator==(const FrameDesc&) const = default;
  };
  // "C8  ": a format never announced, so that the first real one differs.
  static constexpr uint32_t kNoFormat = 0x20203843;

  // display: not owned, outlives this. manager: taken over (destroyed with
  // this). shm: not owned, may be null (see setShm).
  WlrScreenMgr(wl_display* display, zwlr_screencopy_manager_v1* manager, wl_shm* shm);
  ~WlrScreenMgr();
  WlrScreenMgr(const WlrScreenMgr&) = delete;
  WlrScreenMgr& operator=(const WlrScreenMgr&) = delete;

  // shm: not owned; null while none is bound.
  void setShm(wl_shm* shm) { shm_ = shm; }

  // Asks for a frame of output and waits for the compositor's answer: the
  // buffer is (re)made and the copy requested, then the copy waited for, at
  // most maxWaitMs (a frame takes one refresh of the output). Raises
  // plat::Exception for a frame it could not copy (an unknown pixel format,
  // a buffer it cannot make) and, asking for nothing, while
  // kMaxFramesInFlight frames are still unanswered.
  void capture(wl_output* output, int maxWaitMs = kMaxWaitMs);

  static constexpr int kMaxWaitMs = 100;
  static constexpr size_t kMaxFramesInFlight = 3;

  const FrameDesc& frameDesc() const { return desc_; }
  const rfb::Rect& frameRect() const { return rect_; }
  const rfb::PixelFormat& pixelFormat() const { return pf_; }
  bool yInverted() const { return yInvert_; }
  // The segment holding the pixels; shared with the pixel buffers handed
  // out, so that one the server still uses outlives a re-made segment.
  const std::shared_ptr<plat::SharedMem>& segment() const { return segment_; }
  // Counts the segments made: a change means a new frame description.
  uint64_t segmentCount() const { return segmentCount_; }
  size_t framesInFlight() const { return frames_.size(); }
  // Copies completed and failed, for tests.
  uint64_t framesReady() const { return ready_; }
  uint64_t framesFailed() const { return failed_; }

  // The pixel format of a wl_shm format (DRM four-character codes, little-
  // endian); raises plat::Exception "unknown pixel format" for any other.
  static rfb::PixelFormat pixelFormatOf(uint32_t shmFormat);

 private:
  struct Frame;
  static void onBuffer(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format,
                       uint32_t width, uint32_t height, uint32_t stride);
  static void onFlags(void* data, zwlr_screencopy_frame_v1* frame, uint32_t flags);
  static void onReady(void* data, zwlr_screencopy_frame_v1* frame, uint32_t secHi,
                      uint32_t secLo, uint32_t nsec);
  static void onFailed(void* data, zwlr_screencopy_frame_v1* frame);
  static void onDamage(void* data, zwlr_screencopy_frame_v1* frame, uint32_t x, uint32_t y,
                       uint32_t width, uint32_t height);
  static void onLinuxDmabuf(void* data, zwlr_screencopy_frame_v1* frame, uint32_t format,
                            uint32_t width, uint32_t height);
  static void onBufferDone(void* data, zwlr_screencopy_frame_v1* frame);

  void buffer(Frame* frame, const FrameDesc& desc);
  void makeBuffer(const FrameDesc& desc);
  void finish(Frame* frame);
  void flipRows();

  wl_display* display_;                  // not owned
  zwlr_screencopy_manager_v1* manager_;  // owned
  wl_shm* shm_;                          // not owned; may be null
  std::vector<std::unique_ptr<Frame>> frames_;
  FrameDesc desc_{kNoFormat, 0, 0, 0};
  bool yInvert_ = false;
  rfb::Rect rect_;
  rfb::PixelFormat pf_;
  std::shared_ptr<plat::SharedMem> segment_;
  wl_buffer* buffer_ = nullptr;  // owned; over segment_
  uint64_t segmentCount_ = 0;
  uint64_t ready_ = 0, failed_ = 0;
  // Why the last frame was not copied; raised by capture.
  std::string failure_;
};

}  // namespace wlr
