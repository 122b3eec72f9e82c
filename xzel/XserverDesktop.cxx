#include "xzel/XserverDesktop.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "agent/SServer.h"
#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rfb/UpdateInfo.h"
#include "score/DesktopOwner.h"
#include "xzel/Bridge.h"
#include "xzel/XScreen.h"
#include "xzel/handoff/FrameToken.h"

namespace xzel {
namespace {

plat::LogSrc vlog("XserverDesktop");

// A coordinate plus a viewer's displacement, without overflow.
int addSaturated(int a, int b) {
  long long v = (long long)a + b;
  return (int)std::clamp<long long>(v, INT_MIN, INT_MAX);
}

// The display text as a number; 0 unless it is a whole decimal number.
int displayNumber(const char* text) {
  int v = 0;
  return plat::parseInt(v, text) && !*text && v >= 0 ? v : 0;
}

}  // namespace

int colourMapSize(const rfb::PixelFormat& pf) {
  return pf.depth >= 1 && pf.depth <= 16 ? 1 << pf.depth : 1 << 16;
}

XserverDesktop::XserverDesktop(int screen, const ScreenLayout& layout, FrameToken& token)
    : screen_(screen), token_(token), scheduler_(this) {
  const char* display = displayName();
  core_ = std::make_unique<score::ZelServerCore>(this, this, displayNumber(display), screen, true);
  core_->setUserHelper(&userHelper_);
  // The screen is this process's own: a viewer's size request resizes it
  // through the dynamic-resolution hook.
  core_->setOwnDisplay(true);
  core_->setNameVariable("DISPLAYNUM", display);
  // A root shell from sudo or su -c may have no USER; the name then says
  // whose the server is all the same.
  const char* user = getenv("USER");
  if (!user || !*user) core_->setNameVariable("USER", os::userNameOf(geteuid(), "").str());
  branches_.database = core_->getInfoDb();
  for (const char* path : {"Dgn", "Dgn/Server", "Dlg"})
    if (!core_->getInfoDb()->findNode(path))
      core_->getInfoDb()->openNode(path, 0, &branches_, false);
  core_->startFeatures();
  core_->desktopUserChanged();
  setLayout(layout);
}

XserverDesktop::~XserverDesktop() {
  destroying_ = true;
  // The viewers are closed with the stop reason when the core goes, which
  // also stops this desktop.
  try {
    core_->stop(nullptr);
  } catch (plat::Exception& e) {
    vlog.error("XserverDesktop: %s", e.message());
  }
  core_->setUserHelper(nullptr);
  core_.reset();
  if (server_) stop();
  holdDepth_ = 0;
  letGo();
}

void XserverDesktop::lookup(int index, rfb::Rgb* out) const {
  if (index < 0 || size_t(index) >= colours_.size()) return;
  *out = colours_[size_t(index)];
}

int XserverDesktop::size() const {
  return colourMapSize(pb_.getPF());
}

void XserverDesktop::setColours(int first, const std::vector<rfb::Rgb>& colours, bool installed) {
  if (installed) colours_.clear();
  if (first < 0) return;
  if (colours_.size() < size_t(first) + colours.size())
    colours_.resize(size_t(first) + colours.size(), rfb::Rgb{0, 0, 0});
  std::copy(colours.begin(), colours.end(), colours_.begin() + first);
  if (installed)
    setColourMapEntries(0, 0);
  else if (!colours.empty())
    setColourMapEntries(first, int(colours.size()));
}

void XserverDesktop::setColourMapEntries(int first, int count) {
  if (!server_) return;
  try {
    server_->setColourMapEntries(first, count);
  } catch (plat::Exception& e) {
    vlog.error("XserverDesktop::setColourMapEntries: %s", e.message());
  }
}

void XserverDesktop::terminate() {
  if (!destroying_) postToX([] { xzel_x_giveUp(); });
}

void XserverDesktop::start(agent::SServer* server) {
  server_ = server;
  setServed(screen_, true);
  server_->setPixelBuffer(&pb_);
  server_->setCursor(cursor_.get());
  // X reports its sprite's moves whether served or not.
  server_->setCursorPos(pos_);
  scheduler_.setServer(server_);
}

void XserverDesktop::stop() {
  const int screen = screen_;
  postToX([screen] {
    if (XScreen* x = xScreen(screen)) x->viewersGone();
  });
  server_ = nullptr;
  setServed(screen_, false);
  scheduler_.setServer(nullptr);
}

void XserverDesktop::framebufferUpdateRequest() {
  scheduler_.requestUpdate();
}

bool XserverDesktop::inputBacklogged() {
  return xInputBacklogged();
}

void XserverDesktop::inputTaken() {
  if (server_) server_->desktopInputTaken();
}

bool XserverDesktop::holdUpdate() {
  return xClientsWaiting();
}

rfb::Rect XserverDesktop::getDesktopRect() {
  return pb_.getRect();
}

bool XserverDesktop::holdFrame() {
  if (holdDepth_ > 0) {
    holdDepth_++;
    return true;
  }
  if (!tokenHeld_) {
    if (!token_.tryTake()) {
      // X's release hands the token over (frameGranted).
      passOwed_ = true;
      return false;
    }
    tokenHeld_ = true;
  }
  // Reports of X's turns before the release that are not applied yet (a
  // copy, a new frame buffer) come first; the token stays, and the pass
  // follows them.
  if (applying_ || xReportsPending(screen_) > 0) {
    passOwed_ = true;
    return false;
  }
  holdDepth_ = 1;
  return true;
}

void XserverDesktop::releaseFrame() {
  if (holdDepth_ > 0 && --holdDepth_ == 0) letGo();
}

void XserverDesktop::letGo() {
  if (!tokenHeld_ || holdDepth_ > 0) return;
  tokenHeld_ = false;
  token_.releaseByCore();
}

void XserverDesktop::runOwed() {
  if (std::exchange(passOwed_, false) && server_ && !destroying_) {
    try {
      server_->frameAvailable();
    } catch (plat::Exception& e) {
      vlog.error("XserverDesktop: %s", e.message());
    }
  }
  letGo();
}

void XserverDesktop::frameGranted() {
  // A take since the release may have found the token the core's already,
  // and a pass let it go again.
  if (!tokenHeld_) tokenHeld_ = token_.coreHolds();
  runOwed();
}

void XserverDesktop::apply(std::vector<Report>& reports) {
  applying_ = true;
  for (Report& r : reports) {
    try {
      switch (r.kind) {
        case Report::kChanged:
          addChanged(r.rects);
          break;
        case Report::kCopied:
          addCopied(r.rects, r.delta);
          break;
        case Report::kLayout:
          setLayout(r.layout);
          break;
        case Report::kCall:
          r.call(*this);
          break;
      }
    } catch (std::exception& e) {
      vlog.error("XserverDesktop: %s", e.what());
    }
  }
  applying_ = false;
  reportsApplied(screen_);
  runOwed();
  compareEarly();
}

void XserverDesktop::compareEarly() {
  // Amid a burst the next band would wait for the frame; a copy held goes
  // with the update, compared in its pass.
  if (!server_ || destroying_ || holdDepth_ > 0 || xClientsWaiting() || scheduler_.holdsCopy() ||
      scheduler_.isEmpty() || !server_->isUpdateWanted())
    return;
  // X drawing again already: its changes follow, compared in the pass.
  if (!tokenHeld_) {
    if (!token_.tryTakeUnasked()) return;
    tokenHeld_ = true;
  }
  if (xReportsPending(screen_) == 0) {
    rfb::UpdateInfo info;
    if (scheduler_.takeChanges(&info) && !server_->compareNow(info))
      scheduler_.putBack(std::move(info));
  }
  letGo();
}

void XserverDesktop::addChanged(const std::vector<rfb::Rect>& rects) {
  if (!server_) return;
  const rfb::Rect& all = pb_.getRect();
  for (const rfb::Rect& r : rects) {
    const rfb::Rect inside = r.intersect(all);
    if (!inside.isEmpty()) scheduler_.addChanged(inside);
  }
  scheduler_.scheduleUpdate();
}

void XserverDesktop::addCopied(const std::vector<rfb::Rect>& rects, const plat::Point& delta) {
  if (!server_) return;
  rfb::Region region;
  region.addRects(int(rects.size()), rects.data());
  // Destination and source both inside the buffer.
  rfb::Region inside(pb_.getRect());
  rfb::Region dest = region.intersect(inside);
  inside.translate(delta.x, delta.y);
  dest.assignIntersect(inside);
  if (dest.isEmpty()) return;
  scheduler_.addCopied(dest, delta);
  scheduler_.scheduleUpdate();
}

void XserverDesktop::setLayout(const ScreenLayout& l) {
  int w = pb_.width(), h = pb_.height();
  pb_.setup(screen_, this, l);
  if (pb_.width() == w && pb_.height() == h && w) return;
  // What was tracked for the old size may lie outside the new one; the new
  // buffer counts as changed as a whole.
  scheduler_.resetTo(pb_.getRect());
  if (server_) server_->setPixelBuffer(&pb_);
}

void XserverDesktop::xIdle() {
  // A burst of drawing that held the update has ended, and the wait is
  // bounded by the timers set here.
  scheduler_.holdEnded();
  if (server_) server_->desktopIdle();
}

void XserverDesktop::setSpritePos(const plat::Point& p) {
  pos_ = p;
  if (server_) server_->setCursorPos(p);
}

void XserverDesktop::desktopUidRead(int uid) {
  score::setDesktopUid(uid);
  if (core_) core_->desktopUserChanged();
}

void XserverDesktop::pointerEvent(const plat::Point& p, int buttonMask, bool relative) {
  plat::Point n = relative ? plat::Point(addSaturated(pos_.x, p.x), addSaturated(pos_.y, p.y)) : p;
  const rfb::Rect& r = pb_.getRect();
  n.x = std::clamp(n.x, r.tl.x, std::max(r.tl.x, r.br.x - 1));
  n.y = std::clamp(n.y, r.tl.y, std::max(r.tl.y, r.br.y - 1));
  const int screen = screen_;
  const bool moved = n != pos_;
  postInputToX([screen, n, moved, buttonMask] {
    if (XScreen* x = xScreen(screen)) x->pointer(n, moved, buttonMask);
  });
  pos_ = n;
  // X's sprite follows, and X reports no move of its own for it: the
  // server learns of a viewer's move only here.
  if (server_) server_->setCursorPos(n);
}

void XserverDesktop::keyEvent(uint32_t keysym, bool down) {
  if (destroying_) return;
  const int screen = screen_;
  postInputToX([screen, keysym, down] {
    if (XScreen* x = xScreen(screen)) x->key(keysym, down);
  });
}

void XserverDesktop::setCursor(std::shared_ptr<rfb::Cursor> cursor) {
  cursor_ = std::move(cursor);
  try {
    if (server_) server_->setCursor(cursor_.get());
  } catch (plat::Exception& e) {
    vlog.error("XserverDesktop::setCursor: %s", e.message());
  }
}

}  // namespace xzel
