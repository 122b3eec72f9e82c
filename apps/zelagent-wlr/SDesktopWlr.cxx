#include "SDesktopWlr.h"

#include <algorithm>

#include "PixelBufferWlr.h"
#include "WaylandMgr.h"
#include "WlrClipboardMgr.h"
#include "WlrKeyboardMgr.h"
#include "WlrPointerMgr.h"
#include "WlrScreenMgr.h"
#include "agent/SServer.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace wlr {

namespace {

plat::LogSrc vlog("SDesktopWlr");

plat::IntParameter pollInterval("_PollIntervalWlr",
                                "Milliseconds between captures of the compositor's output", 50,
                                true, nullptr, 1, 1000);

}  // namespace

SDesktopWlr::SDesktopWlr(wlr::WaylandMgr& connection)
    : connection_(connection), scheduler_(this), pollTimer_(this) {}

SDesktopWlr::~SDesktopWlr() {
  pollTimer_.stop();
  scheduler_.setServer(nullptr);
  pb_.reset();
}

int SDesktopWlr::pollDelay() {
  const plat::IntParameter* batch =
      plat::Configuration::global()->getIntParam("UpdateBatchDelay");
  return std::max(0, pollInterval.getValue() - batch->getValue());
}

void SDesktopWlr::keyEvent(uint32_t keysym, bool down) {
  if (wlr::WlrKeyboardMgr* keyboard = connection_.keyboard()) keyboard->keyEvent(keysym, down);
}

void SDesktopWlr::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  wlr::WlrScreenMgr* screen = connection_.screen();
  ::WlrPointerMgr* pointer = connection_.pointer();
  if (pointer && screen) pointer->pointerEvent(pos, buttonMask, relative, screen->frameRect());
}

void SDesktopWlr::clientCutText(uint32_t length, const char* text) {
  vlog.debug("sending cut text length %d to wlr", int(length));
  if (wlr::WlrClipboardMgr* clipboard = connection_.clipboard())
    clipboard->setText(text, int(length));
}

void SDesktopWlr::start(agent::SServer* server) {
  server_ = server;
  scheduler_.setServer(server);
  handOverBuffer();
  pollTimer_.start(pollDelay());
}

void SDesktopWlr::stop() {
  server_ = nullptr;
  scheduler_.setServer(nullptr);
}

void SDesktopWlr::framebufferUpdateRequest() {
  scheduler_.tryUpdate();
}

rfb::Rect SDesktopWlr::getDesktopRect() {
  wlr::WlrScreenMgr* screen = connection_.screen();
  return screen ? screen->frameRect() : rfb::Rect();
}

bool SDesktopWlr::getPreferredPixelFormat(rfb::PixelFormat& format) {
  wlr::WlrScreenMgr* screen = connection_.screen();
  if (!screen || !screen->segment()) return false;
  format = screen->pixelFormat();
  return true;
}

void SDesktopWlr::handOverBuffer() {
  wlr::WlrScreenMgr* screen = connection_.screen();
  if (!screen) throw plat::Exception("No output available");
  auto pb = std::make_unique<wlr::PixelBufferWlr>(*screen);
  // The server takes the new buffer before the old one goes.
  server_->setPixelBuffer(pb.get());
  pb_ = std::move(pb);
  pbSegment_ = screen->segmentCount();
}

bool SDesktopWlr::handleTimeout(plat::Timer*) {
  scheduler_.addChanged(getDesktopRect());
  scheduler_.scheduleUpdate();
  return false;
}

void SDesktopWlr::updating() {
  wlr::WlrScreenMgr* screen = connection_.screen();
  if (screen && connection_.output()) {
    try {
      screen->capture(connection_.output());
    } catch (plat::Exception& e) {
      vlog.debug("capture: %s", e.message());
    }
    // A new size, format or stride: the server gets the new segment, and
    // the whole new frame counts as changed.
    if (server_ && screen->segmentCount() != pbSegment_) {
      try {
        handOverBuffer();
        scheduler_.resetTo(getDesktopRect());
      } catch (plat::Exception& e) {
        vlog.error("%s", e.message());
      }
    }
  }
  rfb::Rect r = getDesktopRect();
  r.tl.x = std::clamp(r.tl.x, 0, 0xffff);
  r.tl.y = std::clamp(r.tl.y, 0, 0xffff);
  r.br.x = std::clamp(r.br.x, 0, 0xffff);
  r.br.y = std::clamp(r.br.y, 0, 0xffff);
  if (!r.isEmpty()) scheduler_.addChanged(r);
  pollTimer_.start(pollDelay());
}

}  // namespace wlr
