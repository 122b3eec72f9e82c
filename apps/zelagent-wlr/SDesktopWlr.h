#pragma once

// The desktop of a wlroots compositor as the agent's server proxy sees it:
// the output re-captured whole at a fixed pace while the server keeps asking
// for updates (the server compares the frames), and the viewers' input and
// clipboard handed to the virtual devices. Event-loop thread only.

#include <cstdint>
#include <memory>

#include "agent/SDesktop.h"
#include "agent/UpdateScheduler.h"
#include "plat/Timer.h"
#include "rfb/Rect.h"

namespace wlr {

class PixelBufferWlr;
class WaylandMgr;

class SDesktopWlr : public agent::SDesktop,
                    private plat::Timer::Callback,
                    private agent::UpdateScheduler::Callback {
 public:
  // connection: not owned; outlives the desktop.
  explicit SDesktopWlr(wlr::WaylandMgr& connection);
  ~SDesktopWlr() override;
  SDesktopWlr(const SDesktopWlr&) = delete;
  SDesktopWlr& operator=(const SDesktopWlr&) = delete;

  void keyEvent(uint32_t keysym, bool down) override;
  void pointerEvent(const plat::Point& pos, int buttonMask, bool relative) override;
  void clientCutText(uint32_t length, const char* text) override;
  // Raises plat::Exception when no frame has been captured.
  void start(agent::SServer* server) override;
  void stop() override;
  void framebufferUpdateRequest() override;
  rfb::Rect getDesktopRect() override;
  // The screencopy format, so that the server's first buffer has it too.
  bool getPreferredPixelFormat(rfb::PixelFormat& format) override;

  // The poll timer's delay: _PollIntervalWlr less the scheduler's batch
  // delay, at least 0.
  static int pollDelay();

  bool isStarted() const { return server_ != nullptr; }
  const plat::Timer& pollTimer() const { return pollTimer_; }
  wlr::PixelBufferWlr* pixelBuffer() const { return pb_.get(); }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void updating() override;
  void handOverBuffer();

  wlr::WaylandMgr& connection_;  // not owned
  agent::UpdateScheduler scheduler_;
  std::unique_ptr<wlr::PixelBufferWlr> pb_;
  agent::SServer* server_ = nullptr;  // not owned; set while started
  plat::Timer pollTimer_;
  uint64_t pbSegment_ = 0;  // the screen state's segment count pb_ was made at
};

}  // namespace wlr
