#include "xzel/XScreen.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/CursorWithMask.h"
#include "xzel/Bridge.h"
#include "xzel/Screens.h"
#include "xzel/handoff/FrameToken.h"

namespace xzel {
namespace {

plat::LogSrc vlog("XserverDesktop");

constexpr uint32_t kModeSwitch = 0xff7e;
constexpr uint32_t kIsoLevel3Shift = 0xfe03;
constexpr uint32_t kNumLock = 0xff7f;
constexpr int kLockMask = 1 << 1;

int to8(int v) {
  return (v - v / 256 + 127) / 256;
}

}  // namespace

XScreen::XScreen(int screen, FrameToken& token) : screen_(screen), token_(token), keys_(this) {
  colormap_ = xzel_x_installedColormap(screen);
}

XScreen::~XScreen() {
  if (!reports_.empty()) reportsDropped(screen_);
}

Report& XScreen::addReport(Report::Kind kind) {
  if (reports_.empty()) reportsBegun(screen_);
  Report& r = reports_.emplace_back();
  r.kind = kind;
  return r;
}

ScreenLayout XScreen::layout() {
  ScreenLayout l;
  const xzel_screen_rec& r = xzel_screenInfo[screen_];
  l.framebuffer = static_cast<uint8_t*>(r.framebuffer);
  l.stride = r.allocWidth;
  l.formatResult = xzel_x_screenFormat(screen_, &l.format);
  xzel_x_screenSize(screen_, &l.width, &l.height);
  if (l.formatResult == 0) pf_ = toPixelFormat(l.format);
  return l;
}

void XScreen::addChanged(const xzel_box* boxes, int n) {
  if (ignoreChanges || n <= 0 || !served(screen_)) return;
  if (reports_.empty() || reports_.back().kind != Report::kChanged) addReport(Report::kChanged);
  std::vector<rfb::Rect>& rects = reports_.back().rects;
  for (int i = 0; i < n; i++)
    rects.emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
}

void XScreen::addCopied(const xzel_box* boxes, int n, int dx, int dy) {
  if (ignoreChanges || n <= 0 || !served(screen_)) return;
  Report& r = addReport(Report::kCopied);
  r.delta = plat::Point(dx, dy);
  for (int i = 0; i < n; i++)
    r.rects.emplace_back(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
}

void XScreen::layoutChanged() {
  Report& r = addReport(Report::kLayout);
  r.layout = layout();
}

void XScreen::queue(std::function<void(XserverDesktop&)> call) {
  Report& r = addReport(Report::kCall);
  r.call = std::move(call);
}

void XScreen::settleFrame() {
  token_.take();
  xzel_frameRead[screen_] = 0;
}

void XScreen::flush() {
  if (reports_.empty()) return;
  postReports(screen_, std::move(reports_));
  reports_.clear();
}

void XScreen::turnEnded() {
  // Amid a burst of drawing (a put in bands, a turn each) the frame stays
  // X's and the turns' reports gather, unless the core asked for the frame
  // or the first of them waited kBurstHold: one post per burst rather
  // than a post and a wake of the core per band. The update waits for the
  // burst's end all the same (UpdateScheduler::Callback::holdUpdate). Only
  // while whole requests wait: X's next turn then comes without a wait,
  // whereas a client stalled amid a request may send nothing more.
  if (!xzel_frameRead[screen_] && xzel_x_clientsReady()) {
    const int64_t now = plat::TimerClock::mono();
    if (!gatheringSince_) gatheringSince_ = now;
    if (now - gatheringSince_ < kBurstHold && !token_.coreAsked()) return;
  }
  gatheringSince_ = 0;
  // A pass after the release sees every change of the pixels it reads.
  flush();
  if (!xzel_frameRead[screen_]) {
    xzel_frameRead[screen_] = 1;
    token_.release();
  }
}

void XScreen::blockHandler() {
  int x, y;
  if (xzel_x_spritePosition(screen_, &x, &y)) {
    const plat::Point p(x, y);
    if (p != reported_) {
      reported_ = p;
      queue([p](XserverDesktop& d) { d.setSpritePos(p); });
    }
  }
  turnEnded();
}

void XScreen::installColormap(uint32_t colormap) {
  if (colormap == colormap_) return;
  colormap_ = colormap;
  postColours(0, size(), true);
}

void XScreen::reportColours() {
  postColours(0, size(), true);
}

void XScreen::storeColors(uint32_t colormap, const uint32_t* pixels, int n) {
  if (colormap != colormap_) return;
  // Runs of consecutive pixel values, in the order given.
  int i = 0;
  while (i < n) {
    int j = i + 1;
    while (j < n && pixels[j] == pixels[j - 1] + 1)
      j++;
    postColours((int)pixels[i], j - i, false);
    i = j;
  }
}

void XScreen::postColours(int first, int count, bool installed) {
  // The core keeps a copy of the entries a colour-mapped screen can use.
  const int limit = pf_.trueColour ? 0 : std::min(size(), 256);
  if (first < 0) return;
  const int end = std::min(first + count, limit);
  std::vector<rfb::Rgb> colours;
  for (int i = first; i < end; i++) {
    rfb::Rgb c{0, 0, 0};
    lookup(i, &c);
    colours.push_back(c);
  }
  if (!installed && colours.empty()) return;
  queue([first, colours = std::move(colours), installed](XserverDesktop& d) {
    d.setColours(first, colours, installed);
  });
}

void XScreen::lookup(int index, rfb::Rgb* out) const {
  int r, g, b;
  if (!xzel_x_colormapLookup(colormap_, (uint32_t)index, &r, &g, &b)) return;
  out->red = to8(r);
  out->green = to8(g);
  out->blue = to8(b);
}

int XScreen::size() const {
  return colourMapSize(pf_);
}

void XScreen::setCursor(const xzel_cursor& c) {
  if (c.width <= 0 || c.height <= 0 || c.width > 1024 || c.height > 1024) return;
  rfb::Rect rect(-c.xhot, -c.yhot, c.width - c.xhot, c.height - c.yhot);
  std::shared_ptr<rfb::Cursor> made;
  if (c.argb) {
    auto cursor = std::make_shared<rfb::CursorWithAlpha>(rfb::PixelFormat::argb32(), rect);
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < c.width; x++)
        cursor->image().setPixel(plat::Point(rect.tl.x + x, rect.tl.y + y),
                                 c.argb[(size_t)y * c.width + x]);
    made = std::move(cursor);
  } else if (c.source && c.mask) {
    const rfb::PixelFormat& pf = pf_;
    // On a colour-mapped screen the two colours are entries of the
    // installed colormap; without it both would be pixel 0.
    const rfb::ColourMap* cm = pf.trueColour ? nullptr : this;
    auto cursor = std::make_shared<rfb::CursorWithMask>(pf, rect, cm);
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
    made = std::move(cursor);
  } else {
    return;
  }
  queue([made = std::move(made)](XserverDesktop& d) { d.setCursor(made); });
}

void XScreen::pointer(const plat::Point& n, bool moved, int buttonMask) {
  if (moved) xzel_x_pointerMove(screen_, n.x, n.y);
  for (int b = 0; b < 5; b++) {
    int bit = 1 << b;
    if ((buttonMask ^ buttonMask_) & bit) xzel_x_pointerButton(b + 1, (buttonMask & bit) != 0);
  }
  buttonMask_ = buttonMask;
  // The sprite is now where the viewer put it: the block handler reports
  // no move for it.
  reported_ = n;
}

void XScreen::viewersGone() {
  keys_.releasePressedKeys();
  keysDown_.clear();
  xzel_x_restoreAutoRepeat();
}

void XScreen::key(uint32_t keysym, bool down) {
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

void XScreen::updateKeyboardState() {
  xzel_x_keycodeRange(&minKeycode, &maxKeycode);
  int level = 0;
  hasLevel3Shift_ = rfb::findKeycodeForKeysym(*this, kIsoLevel3Shift, &level) >= 0;
  keys_.lookupLockKeys();
  level = 0;
  int kc = rfb::findKeycodeForKeysym(*this, kNumLock, &level);
  numLockMask_ = kc >= 0 && kc <= 255 ? xzel_x_modifiersOf(kc) : 0;
}

uint32_t XScreen::keysymAt(int keycode, int level) {
  return xzel_x_keysymAt(keycode, level);
}

void XScreen::pressKey(int keycode, bool down) {
  auto it = added_.find(keycode);
  if (it != added_.end()) it->second = ++useClock_;
  xzel_x_key(keycode, down);
}

bool XScreen::isNumLockOn() {
  return (xzel_x_modifierState() & numLockMask_) != 0;
}

bool XScreen::isCapsLockOn() {
  return (xzel_x_modifierState() & kLockMask) != 0;
}

int XScreen::findKeycode(uint32_t keysym, int* level) {
  if (keysym == kModeSwitch && hasLevel3Shift_) return -1;
  return rfb::findKeycodeForKeysym(*this, keysym, level);
}

int XScreen::addKeysym(uint32_t keysym) {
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

}  // namespace xzel
