#include "WlrScreenMgr.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/unix/SharedMemPosix.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace wlr {

namespace {

plat::LogSrc vlog("WlrScreenMgr");

constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// Each format names its channels from the most significant byte of the
// little-endian pixel word down.
struct ShmFormat {
  uint32_t code;
  int depth, red, green, blue, alpha;  // shifts; alpha -1: none
};
const ShmFormat kShmFormats[] = {
    {0, 32, 16, 8, 0, 24},  // ARGB8888
    {1, 24, 16, 8, 0, -1},  // XRGB8888
    {fourcc('A', 'B', '2', '4'), 32, 0, 8, 16, 24},
    {fourcc('X', 'B', '2', '4'), 24, 0, 8, 16, -1},
    {fourcc('B', 'A', '2', '4'), 32, 8, 16, 24, 0},
    {fourcc('R', 'A', '2', '4'), 32, 24, 16, 8, 0},
    {fourcc('B', 'X', '2', '4'), 24, 8, 16, 24, -1},
    {fourcc('R', 'X', '2', '4'), 24, 24, 16, 8, -1},
};

// A segment's own descriptor for the compositor; closed when the pool is
// made (the compositor keeps its copy).
struct SegmentFd {
  int fd = -1;
  ~SegmentFd() {
    if (fd >= 0) close(fd);
  }
};

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

struct WlrScreenMgr::Frame {
  WlrScreenMgr* owner;
  zwlr_screencopy_frame_v1* proxy;  // owned
  bool copied = false;
  bool done = false;
  bool yInvert = false;
};

WlrScreenMgr::WlrScreenMgr(wl_display* display, zwlr_screencopy_manager_v1* manager, wl_shm* shm)
    : display_(display), manager_(manager), shm_(shm) {}

WlrScreenMgr::~WlrScreenMgr() {
  for (auto& f : frames_)
    zwlr_screencopy_frame_v1_destroy(f->proxy);
  frames_.clear();
  if (buffer_) wl_buffer_destroy(buffer_);
  zwlr_screencopy_manager_v1_destroy(manager_);
}

rfb::PixelFormat WlrScreenMgr::pixelFormatOf(uint32_t shmFormat) {
  for (const ShmFormat& f : kShmFormats) {
    if (f.code != shmFormat) continue;
    return rfb::PixelFormat(32, f.depth, false, true, 255, 255, 255, f.red, f.green, f.blue,
                            f.alpha < 0 ? 0 : f.alpha, f.alpha < 0 ? 0 : 255);
  }
  vlog.error("unknown pixel format");
  throw plat::Exception("unknown pixel format");
}

void WlrScreenMgr::capture(wl_output* output, int maxWaitMs) {
  static const zwlr_screencopy_frame_v1_listener listener = {
      onBuffer, onFlags, onReady, onFailed, onDamage, onLinuxDmabuf, onBufferDone,
  };
  failure_.clear();
  // A compositor that leaves frames unanswered (an output that is off)
  // gets no more requests than these, instead of one more every poll.
  if (frames_.size() >= kMaxFramesInFlight)
    throw plat::Exception("the compositor has not answered the earlier captures");
  auto frame = std::make_unique<Frame>();
  frame->owner = this;
  // The pointer is drawn into the frame: the viewers see it where it is.
  frame->proxy = zwlr_screencopy_manager_v1_capture_output(manager_, 1, output);
  zwlr_screencopy_frame_v1_add_listener(frame->proxy, &listener, frame.get());
  Frame* f = frame.get();
  frames_.push_back(std::move(frame));
  if (wl_display_roundtrip(display_) < 0) throw plat::Exception("lost the compositor");
  if (!failure_.empty()) throw plat::Exception(failure_.c_str());

  // The compositor copies on its next output frame: wait for it, so that
  // what is reported as changed is a whole frame and not one half written.
  const int64_t until = monotonicMs() + maxWaitMs;
  auto inFlight = [&] {
    return std::any_of(frames_.begin(), frames_.end(),
                       [&](const std::unique_ptr<Frame>& p) { return p.get() == f; });
  };
  while (inFlight()) {
    const int64_t left = until - monotonicMs();
    if (left <= 0) break;
    if (wl_display_prepare_read(display_) != 0) {
      if (wl_display_dispatch_pending(display_) < 0) throw plat::Exception("lost the compositor");
      continue;
    }
    wl_display_flush(display_);
    pollfd p = {wl_display_get_fd(display_), POLLIN, 0};
    const int n = poll(&p, 1, int(left));
    if (n <= 0) {
      wl_display_cancel_read(display_);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0)
      throw plat::Exception("lost the compositor");
  }
}

void WlrScreenMgr::onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format,
                            uint32_t width, uint32_t height, uint32_t stride) {
  Frame* f = static_cast<Frame*>(data);
  f->owner->buffer(f, FrameDesc{format, width, height, stride});
}

void WlrScreenMgr::buffer(Frame* frame, const FrameDesc& desc) {
  // Only the first description of a frame counts: one copy per frame.
  if (frame->copied) return;
  try {
    if (!shm_) throw plat::Exception("no shared-memory support bound");
    if (!(desc == desc_) || !buffer_) makeBuffer(desc);
    frame->copied = true;
    zwlr_screencopy_frame_v1_copy(frame->proxy, buffer_);
  } catch (plat::Exception& e) {
    // Nothing is raised through the library's dispatch; capture raises it.
    // A frame that is never copied would never end: it goes now.
    failure_ = e.message();
    finish(frame);
  }
}

void WlrScreenMgr::makeBuffer(const FrameDesc& desc) {
  // The compositor's figures size the segment the server maps: checked
  // before use.
  if (desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384 ||
      desc.stride < desc.width * 4 || uint64_t(desc.stride) * desc.height > uint64_t(INT32_MAX))
    throw plat::Exception(plat::kFmt, "bad frame size %ux%u stride %u", desc.width, desc.height,
                          desc.stride);
  const rfb::PixelFormat pf = pixelFormatOf(desc.format);
  if (desc.stride % 4 != 0) throw plat::Exception("bad frame stride");

  auto segment = std::make_shared<plat::SharedMemPosix>(desc.stride * desc.height);
  SegmentFd fd;
  fd.fd = shm_open(segment->name(), O_RDWR | O_CLOEXEC, 0);
  if (fd.fd < 0) throw plat::SystemException("shm_open", errno);
  wl_shm_pool* pool = wl_shm_create_pool(shm_, fd.fd, int32_t(segment->size()));
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(desc.width),
                                                int32_t(desc.height), int32_t(desc.stride),
                                                desc.format);
  wl_shm_pool_destroy(pool);
  if (buffer_) wl_buffer_destroy(buffer_);
  buffer_ = buffer;
  segment_ = std::move(segment);
  segmentCount_++;
  desc_ = desc;
  rect_ = rfb::Rect(0, 0, int(desc.width), int(desc.height));
  pf_ = pf;
  vlog.debug("frame %ux%u stride %u format %#x", desc.width, desc.height, desc.stride,
             desc.format);
}

void WlrScreenMgr::onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  Frame* f = static_cast<Frame*>(data);
  f->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  f->owner->yInvert_ = f->yInvert;
}

void WlrScreenMgr::onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  Frame* f = static_cast<Frame*>(data);
  WlrScreenMgr* self = f->owner;
  self->ready_++;
  // The viewers see the desktop upright: a frame copied bottom row first is
  // turned over in place.
  if (f->yInvert) self->flipRows();
  self->finish(f);
}

void WlrScreenMgr::onFailed(void* data, zwlr_screencopy_frame_v1*) {
  Frame* f = static_cast<Frame*>(data);
  f->owner->failed_++;
  f->owner->finish(f);
}

void WlrScreenMgr::onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t,
                            uint32_t) {}

void WlrScreenMgr::onLinuxDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t,
                                 uint32_t) {}

void WlrScreenMgr::onBufferDone(void*, zwlr_screencopy_frame_v1*) {}

void WlrScreenMgr::finish(Frame* frame) {
  auto it = std::find_if(frames_.begin(), frames_.end(),
                         [&](const std::unique_ptr<Frame>& p) { return p.get() == frame; });
  if (it == frames_.end()) return;
  zwlr_screencopy_frame_v1_destroy(frame->proxy);
  frames_.erase(it);
}

void WlrScreenMgr::flipRows() {
  if (!segment_ || desc_.height < 2) return;
  uint8_t* data = segment_->data();
  std::vector<uint8_t> row(desc_.stride);
  for (uint32_t top = 0, bottom = desc_.height - 1; top < bottom; top++, bottom--) {
    uint8_t* a = data + size_t(top) * desc_.stride;
    uint8_t* b = data + size_t(bottom) * desc_.stride;
    memcpy(row.data(), a, desc_.stride);
    memcpy(a, b, desc_.stride);
    memcpy(b, row.data(), desc_.stride);
  }
}

}  // namespace wlr
