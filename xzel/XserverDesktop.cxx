#include "xzel/XserverDesktop.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "agent/SServer.h"
#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/CursorWithMask.h"
#include "rfb/UpdateInfo.h"
#include "score/DesktopOwner.h"

namespace xzel {
namespace {

plat::LogSrc vlog("XserverDesktop");

constexpr uint32_t kModeSwitch = 0xff7e;
constexpr uint32_t kIsoLevel3Shift = 0xfe03;
constexpr uint32_t kNumLock = 0xff7f;
constexpr int kLockMask = 1 << 1;

// Input events the X server's queue may hold from us before viewers' input
// waits: it takes in its queue between our passes, and the queue has no
// limit of its own.
constexpr int kMaxQueuedInput = 256;

// A coordinate plus a viewer's displacement, without overflow.
int addSaturated(int a, int b) {
  long long v = (long long)a + b;
  return (int)std::clamp<long long>(v, INT_MIN, INT_MAX);
}

int to8(int v) {
  return (v - v / 256 + 127) / 256;
}

// The display text as a number; 0 unless it is a whole decimal number.
int displayNumber(const char* text) {
  int v = 0;
  return plat::parseInt(v, text) && !*text && v >= 0 ? v : 0;
}

}  // namespace

XserverDesktop::XserverDesktop(int screen) : screen_(screen), scheduler_(this), keys_(this) {
  xzel_x_guardDesktopUid();
  const char* display = xzel_x_display();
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
  colormap_ = xzel_x_installedColormap(screen);
  refreshScreenLayout();
}

void XserverDesktop::lookup(int index, rfb::Rgb* out) const {
  int r, g, b;
  if (!xzel_x_colormapLookup(colormap_, (uint32_t)index, &r, &g, &b)) return;
  out->red = to8(r);
  out->green = to8(g);
  out->blue = to8(b);
}

int XserverDesktop::size() const {
  int depth = pb_.getPF().depth;
  return depth >= 1 && depth <= 16 ? 1 << depth : 1 << 16;
}

void XserverDesktop::setColormap(uint32_t colormap) {
  if (colormap == colormap_) return;
  colormap_ = colormap;
  if (server_) setColourMapEntries(0, 0);
}

void XserverDesktop::storeColors(uint32_t colormap, const uint32_t* pixels, int n) {
  if (colormap != colormap_) return;
  // Runs of consecutive pixel values, in the order given.
  int i = 0;
  while (i < n) {
    int j = i + 1;
    while (j < n && pixels[j] == pixels[j - 1] + 1)
      j++;
    setColourMapEntries((int)pixels[i], j - i);
    i = j;
  }
}

void XserverDesktop::setColourMapEntries(int first, int count) {
  if (!server_) return;
  try {
    server_->setColourMapEntries(first, count);
  } catch (plat::Exception& e) {
    vlog.error("XserverDesktop::setColourMapEntries: %s", e.message());
  }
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
}

void XserverDesktop::terminate() {
  if (!destroying_) xzel_x_giveUp();
}

void XserverDesktop::start(agent::SServer* server) {
  server_ = server;
  refreshScreenLayout();
  server_->setPixelBuffer(&pb_);
  server_->setCursor(cursor_.get());
  scheduler_.setServer(server_);
}

void XserverDesktop::stop() {
  keys_.releasePressedKeys();
  keysDown_.clear();
  xzel_x_restoreAutoRepeat();
  server_ = nullptr;
  scheduler_.setServer(nullptr);
}

void XserverDesktop::framebufferUpdateRequest() {
  scheduler_.requestUpdate();
}

bool XserverDesktop::inputBacklogged() {
  return xzel_x_queuedInput() >= kMaxQueuedInput;
}

rfb::Rect XserverDesktop::getDesktopRect() {
  return pb_.getRect();
}

void XserverDesktop::addChanged(const rfb::Region& region) {
  if (ignoreChanges || pb_.reading() || !server_) return;
  scheduler_.addChanged(region.intersect(rfb::Region(pb_.getRect())));
  scheduler_.scheduleUpdate();
  drewThisTurn_ = true;
}

void XserverDesktop::addCopied(const rfb::Region& region, int dx, int dy) {
  if (ignoreChanges || pb_.reading() || !server_) return;
  // Destination and source both inside the buffer.
  rfb::Region inside(pb_.getRect());
  rfb::Region dest = region.intersect(inside);
  inside.translate(dx, dy);
  dest.assignIntersect(inside);
  if (dest.isEmpty()) return;
  scheduler_.addCopied(dest, plat::Point(dx, dy));
  scheduler_.scheduleUpdate();
  drewThisTurn_ = true;
}

void XserverDesktop::refreshScreenLayout() {
  settleFrame();
  int w = pb_.width(), h = pb_.height();
  const xzel_screen_rec& r = xzel_screenInfo[screen_];
  pb_.setup(screen_, this, static_cast<uint8_t*>(r.framebuffer), r.allocWidth);
  if (pb_.width() == w && pb_.height() == h) return;
  // What was tracked for the old size may lie outside the new one; the new
  // buffer counts as changed as a whole.
  scheduler_.resetTo(pb_.getRect());
  if (server_) server_->setPixelBuffer(&pb_);
}

void XserverDesktop::blockHandler() {
  // The X server is about to wait: a burst of drawing that held the update
  // has ended, and the wait is bounded by the timers set here.
  scheduler_.holdEnded();
  if (server_) server_->desktopIdle();
  int x, y;
  if (!server_ || !xzel_x_spritePosition(screen_, &x, &y)) return;
  plat::Point p(x, y);
  if (p != pos_) {
    pos_ = applied_ = p;
    server_->setCursorPos(p);
  }
}

void XserverDesktop::dispatchEnded() {
  if (std::exchange(drewThisTurn_, false)) return;
  if (!server_ || scheduler_.isEmpty() || scheduler_.holdsCopy()) return;
  // Not amid a burst (a put in bands): each band's comparison would keep
  // the next band's drawing waiting.
  if (xzel_x_clientsWaiting() || !server_->isUpdateWanted()) return;
  rfb::UpdateInfo info;
  if (!scheduler_.takeChanges(&info)) return;
  if (server_->beginCompare(info)) {
    xzel_frameRead[screen_] = 1;
    return;
  }
  scheduler_.putBack(std::move(info));
}

bool XserverDesktop::addUpdateAsync(const rfb::UpdateInfo& info) {
  if (!server_ || !server_->addUpdateAsync(info)) return false;
  xzel_frameRead[screen_] = 1;
  return true;
}

void XserverDesktop::settleFrame() {
  xzel_frameRead[screen_] = 0;
  if (server_) server_->settleFrame();
}

void XserverDesktop::wakeupHandler() {
  if (pos_ != applied_) {
    applied_ = pos_;
    xzel_x_setCursorPosition(screen_, pos_.x, pos_.y);
    if (server_) server_->setCursorPos(pos_);
  }
  if (!score::hasDesktopUid()) readDesktopUid();
}

void XserverDesktop::readDesktopUid() {
  int uid;
  if (!xzel_x_readDesktopUid(&uid)) return;
  // A server not running as root serves only its own user.
  if (uid < 0 || (geteuid() != 0 && (uid_t)uid != geteuid())) return;
  score::setDesktopUid(uid);
  if (core_) core_->desktopUserChanged();
}

void XserverDesktop::pointerEvent(const plat::Point& p, int buttonMask, bool relative) {
  plat::Point n = relative ? plat::Point(addSaturated(pos_.x, p.x), addSaturated(pos_.y, p.y)) : p;
  const rfb::Rect& r = pb_.getRect();
  n.x = std::clamp(n.x, r.tl.x, std::max(r.tl.x, r.br.x - 1));
  n.y = std::clamp(n.y, r.tl.y, std::max(r.tl.y, r.br.y - 1));
  if (n != pos_) xzel_x_pointerMove(screen_, n.x, n.y);
  for (int b = 0; b < 5; b++) {
    int bit = 1 << b;
    if ((buttonMask ^ buttonMask_) & bit) xzel_x_pointerButton(b + 1, (buttonMask & bit) != 0);
  }
  buttonMask_ = buttonMask;
  pos_ = applied_ = n;
  // The sprite is now where pos_ says, so blockHandler reports nothing: the
  // server learns of a viewer's move only here.
  if (server_) server_->setCursorPos(n);
}

void XserverDesktop::keyEvent(uint32_t keysym, bool down) {
  if (destroying_) return;
  updateKeyboardState();
  if (down) {
    xzel_x_suspendAutoRepeat();
    keysDown_.insert(keysym);
  } else {
    keysDown_.erase(keysym);
  }
  keys_.keyEvent(keysym, down);
  if (keysDown_.empty()) xzel_x_restoreAutoRepeat();
}

void XserverDesktop::updateKeyboardState() {
  xzel_x_keycodeRange(&minKeycode, &maxKeycode);
  int level = 0;
  hasLevel3Shift_ = rfb::findKeycodeForKeysym(*this, kIsoLevel3Shift, &level) >= 0;
  keys_.lookupLockKeys();
  level = 0;
  int kc = rfb::findKeycodeForKeysym(*this, kNumLock, &level);
  numLockMask_ = kc >= 0 && kc <= 255 ? xzel_x_modifiersOf(kc) : 0;
}

uint32_t XserverDesktop::keysymAt(int keycode, int level) {
  return xzel_x_keysymAt(keycode, level);
}

void XserverDesktop::pressKey(int keycode, bool down) {
  if (destroying_) return;
  auto it = added_.find(keycode);
  if (it != added_.end()) it->second = ++useClock_;
  xzel_x_key(keycode, down);
}

bool XserverDesktop::isNumLockOn() {
  return (xzel_x_modifierState() & numLockMask_) != 0;
}

bool XserverDesktop::isCapsLockOn() {
  return (xzel_x_modifierState() & kLockMask) != 0;
}

int XserverDesktop::findKeycode(uint32_t keysym, int* level) {
  if (keysym == kModeSwitch && hasLevel3Shift_) return -1;
  return rfb::findKeycodeForKeysym(*this, keysym, level);
}

int XserverDesktop::addKeysym(uint32_t keysym) {
  int keycode = -1;
  for (int kc = maxKeycode; kc >= minKeycode; kc--) {
    if (xzel_x_keycodeIsEmpty(kc)) {
      keycode = kc;
      break;
    }
  }
  if (keycode < 0) {
    // The map is full: the added keycode used least recently that no viewer
    // holds takes the new keysym; the built-in rows stay.
    uint64_t oldest = UINT64_MAX;
    for (auto& [kc, used] : added_) {
      if (used < oldest && !keys_.isKeycodeDown(kc)) {
        oldest = used;
        keycode = kc;
      }
    }
  }
  if (keycode < 0) {
    vlog.status("Keyboard mapping full - ignoring unknown keysym 0x%x", keysym);
    return -1;
  }
  xzel_x_setKeysym(keycode, keysym);
  added_[keycode] = ++useClock_;
  vlog.status("Added unknown keysym 0x%x to keycode %d", keysym, keycode);
  return keycode;
}

void XserverDesktop::setCursor(const xzel_cursor& c) {
  if (c.width <= 0 || c.height <= 0 || c.width > 1024 || c.height > 1024) return;
  rfb::Rect rect(-c.xhot, -c.yhot, c.width - c.xhot, c.height - c.yhot);
  if (c.argb) {
    auto cursor = std::make_unique<rfb::CursorWithAlpha>(rfb::PixelFormat::argb32(), rect);
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < c.width; x++)
        cursor->image().setPixel(plat::Point(rect.tl.x + x, rect.tl.y + y),
                                 c.argb[(size_t)y * c.width + x]);
    cursor_ = std::move(cursor);
  } else if (c.source && c.mask) {
    const rfb::PixelFormat& pf = pb_.getPF();
    // On a colour-mapped screen the two colours are entries of the
    // installed colormap; without it both would be pixel 0.
    const rfb::ColourMap* cm = pb_.getColourMap();
    auto cursor = std::make_unique<rfb::CursorWithMask>(pf, rect, cm);
    rfb::Rgb fore{to8(c.fore[0]), to8(c.fore[1]), to8(c.fore[2])};
    rfb::Rgb back{to8(c.back[0]), to8(c.back[1]), to8(c.back[2])};
    uint32_t fg = pf.pixelFromRgb(fore, cm), bg = pf.pixelFromRgb(back, cm);
    int xStride = (c.width + 31) / 32 * 4;
    uint8_t* mask = cursor->mask();
    std::fill(mask, mask + cursor->maskBytes(), 0);
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < c.width; x++) {
        size_t byte = (size_t)y * xStride + x / 8;
        int bit = 1 << (x & 7);
        if (!(c.mask[byte] & bit)) continue;
        cursor->image().setPixel(plat::Point(rect.tl.x + x, rect.tl.y + y),
                                 (c.source[byte] & bit) ? fg : bg);
        mask[(size_t)y * cursor->maskStride() + x / 8] |= 0x80 >> (x & 7);
      }
    cursor_ = std::move(cursor);
  } else {
    return;
  }
  try {
    if (server_) server_->setCursor(cursor_.get());
  } catch (plat::Exception& e) {
    vlog.error("XserverDesktop::setCursor: %s", e.message());
  }
}

}  // namespace xzel
