#include "SDesktopX11.h"

#include "Randr.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "agent/SServer.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Rect.h"
#include "plat/Time.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/CursorWithMask.h"
#include "tx/ColourMapX11.h"
#include "tx/ErrorCatcher.h"
#include "tx/PixelBufferX11.h"
#include "tx/TXUtil.h"

namespace agentx11 {

namespace {

plat::LogSrc vlog("SDesktopX11");

plat::IntParameter captureMethod("CaptureMethod",
                                 plat::LocKey("svr_param_sdesktopx11_capturemethod"), 0, false,
                                 nullptr, 0, 2);
plat::IntParameter pollInterval("PollInterval", plat::LocKey("svr_param_pollinterval"), 50, false,
                                nullptr, 1, INT_MAX);
plat::IntParameter drawingQuietMs("_DrawingQuietMs",
                                  "Time in milliseconds without damage after which a client's "
                                  "drawing counts as done and the screen is read",
                                  1, true, nullptr, 0, 1000);
plat::BoolParameter useXFixes("UseXFixes",
                              "Whether to use the XFixes extension to track cursor changes.", true);

plat::StringParameter& monitorParam() {
  static plat::StringParameter p("Monitor", plat::LocKey("svr_param_sdisplay_displaydevice"), "");
  return p;
}
plat::BoolParameter& clipToMonitorsParam() {
  static plat::BoolParameter p("_ClipToMonitors", "Grab only areas covered by monitors.", true);
  return p;
}
[[maybe_unused]] plat::StringParameter& gMonitorAtStart = monitorParam();
[[maybe_unused]] plat::BoolParameter& gClipAtStart = clipToMonitorsParam();

enum { kCaptureOptimal = 0, kCapturePolling = 1, kCaptureDamage = 2 };

constexpr int kScreenChangeDelayMs = 300;
// Cursor images beyond this are refused rather than trusted.
constexpr int kMaxCursorSize = 1024;
// Cursors a desktop shows in turn (its theme's, its programs' own).
constexpr size_t kCursorCacheSize = 64;
// Empty client slots below the one of a gone cursor's client, in the common
// case of one short-lived program that set it.
constexpr int kCursorSlotFillers = 4;

bool xtestProbed = false;

void probeXTest(Display* dpy) {
  if (xtestProbed) return;
  xtestProbed = true;
  int eventBase, errorBase, major, minor;
  if (XTestQueryExtension(dpy, &eventBase, &errorBase, &major, &minor)) {
    vlog.debug("XTest extension present - version %d.%d", major, minor);
    // Our requests go on while another client grabs the server.
    XTestGrabControl(dpy, True);
  } else {
    vlog.error(
        "XTest extension not present - unable to inject events or display while server "
        "is grabbed");
  }
}

// The arrow shown when the X server cannot tell us its cursor: 12 x 21,
// hotspot at the tip. 'B' black, 'W' white, anything else transparent.
const char* const kArrow[21] = {
    "B",           "BB",          "BWB",        "BWWB",       "BWWWB",       "BWWWWB",
    "BWWWWWB",     "BWWWWWWB",    "BWWWWWWWB",  "BWWWWWWWWB", "BWWWWWWWWWB", "BWWWWWWBBBBB",
    "BWWWBWWB",    "BWWBBWWB",    "BWB..BWWB",  "BB...BWWB",  "B.....BWWB",  "......BWWB",
    ".......BWWB", ".......BWWB", "........BB",
};

Bool isRootConfigure(Display*, XEvent* ev, XPointer arg) {
  return ev->type == ConfigureNotify && ev->xconfigure.window == *reinterpret_cast<Window*>(arg);
}

}  // namespace

SDesktopX11::SDesktopX11(tx::TXDisplayManager& dm, Callback* callback)
    : dm_(dm),
      dpy_(dm.display()),
      callback_(callback),
      scheduler_(this),
      keyboard_(dm),
      pointer_(dm.display(), this),
      pollTimer_(this),
      screenChangeTimer_(this),
      windowTracker_(dm, this) {
  probeXTest(dpy_);

  int errorBase, major, minor;
  if (useXFixes.getValue() && tx::XFixesQueryExtension(dpy_, &xfixesEventBase_, &errorBase)) {
    tx::XFixesQueryVersion(dpy_, &major, &minor);
    vlog.status("XFixes extension present - version %d.%d", major, minor);
    haveXFixes_ = true;
  } else {
    vlog.status("XFixes disabled / not present - unable to track cursor changes");
    vlog.status("XDamage disabled / not present - unable to optimize capture");
  }
  if (haveXFixes_) {
    if (tx::XDamageQueryExtension(dpy_, &damageEventBase_, &errorBase)) {
      tx::XDamageQueryVersion(dpy_, &major, &minor);
      vlog.status("XDamage extension present - version %d.%d", major, minor);
      haveDamage_ = true;
    } else {
      vlog.status("XDamage disabled / not present - unable to optimize capture");
    }
    XSetWindowAttributes attrs;
    attrs.override_redirect = True;
    cursorWindow_ = XCreateWindow(dpy_, dm.root(), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                  CopyFromParent, CWOverrideRedirect, &attrs);
  }
  haveRandr_ = randrUsable(dpy_, true);
  int opcode, xkbEventBase, xkbErrorBase;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (XkbQueryExtension(dpy_, &opcode, &xkbEventBase, &xkbErrorBase, &major, &minor))
    xkbEventBase_ = xkbEventBase;
  monitorParam().addCallback(this);
}

SDesktopX11::~SDesktopX11() {
  monitorParam().removeCallback(this);
  if (isStarted()) stop();
  if (cursorWindow_) XDestroyWindow(dpy_, cursorWindow_);
}

void SDesktopX11::keyEvent(uint32_t keysym, bool down) {
  keyboard_.keyEvent(keysym, down);
}

void SDesktopX11::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  plat::Point p = pos;
  if (!relative && pb_) {
    const rfb::Rect& r = pb_->getRect();
    p.x = std::clamp(p.x, r.tl.x, r.br.x - 1);
    p.y = std::clamp(p.y, r.tl.y, r.br.y - 1);
  }
  pointer_.pointerEvent(p, buttonMask, relative);
}

void SDesktopX11::clientCutText(uint32_t length, const char* text) {
  callback_->clientCutText(length, text);
}

void SDesktopX11::start(agent::SServer* server) {
  monitor_.clear();
  server_ = server;
  scheduler_.setServer(server);
  // Damage is watched from before the first grab: a change drawn between
  // the grab and the watch would never be reported.
  watchDamage();
  // The pointer's place and the cursor go before the frame buffer: viewers
  // get the first frame as soon as it is there, with the cursor in it.
  pointer_.start();
  startCursor();
  try {
    buildPixelBuffer();
  } catch (...) {
    stopCursor();
    pointer_.stop();
    server_ = nullptr;
    scheduler_.setServer(nullptr);
    if (damage_) tearDownDamage();
    throw;
  }
  keyboard_.start();
  dm_.addGlobalHandler(this);
  dm_.selectRootEvents(this, true, StructureNotifyMask);
  startCapture();
  // The display's bell goes to every viewer.
  if (xkbEventBase_ >= 0)
    XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
}

void SDesktopX11::stop() {
  if (!server_) return;
  // What the server still shows of the segment goes black.
  if (pb_) pb_->fillRect(pb_->getRect(), 0);
  server_ = nullptr;
  scheduler_.setServer(nullptr);
  pollTimer_.stop();
  screenChangeTimer_.stop();
  if (damage_) tearDownDamage();
  damageTest_.reset();
  stopCursor();
  if (xkbEventBase_ >= 0) XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbBellNotifyMask, 0);
  dm_.selectRootEvents(this, false, 0);
  dm_.removeGlobalHandler(this);
  keyboard_.stop();
  pointer_.stop();
  scheduler_.resetTo(rfb::Rect());
  pb_.reset();
}

void SDesktopX11::framebufferUpdateRequest() {
  scheduler_.tryUpdate();
}

rfb::Rect SDesktopX11::getDesktopRect() {
  if (pb_) return pb_->getRect();
  return rootRect();
}

rfb::Rect SDesktopX11::rootRect() {
  // Xlib's screen size is not updated when the screen is resized.
  Window root;
  int x, y;
  unsigned int w, h, border, depth;
  if (XGetGeometry(dpy_, dm_.root(), &root, &x, &y, &w, &h, &border, &depth))
    return rfb::Rect(0, 0, int(w), int(h));
  int screen = DefaultScreen(dpy_);
  return rfb::Rect(0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen));
}

bool SDesktopX11::getPreferredPixelFormat(rfb::PixelFormat& format) {
  format = tx::defaultPixelFormat(dpy_);
  return true;
}

void SDesktopX11::buildPixelBuffer() {
  // The old buffer stays until the server holds the new one, so that it
  // never points at a freed buffer.
  std::unique_ptr<tx::PixelBufferX11> old = std::move(pb_);
  rfb::Rect area;
  const std::string param = monitorParam().getValueStr().str();
  const char* chosenBy = nullptr;
  bool byParameter = false, byChoice = false;
  if (!(area = evaluateMonitor(param)).isEmpty()) {
    byParameter = true;
    chosenBy = param.c_str();
  } else if (!(area = evaluateMonitor(monitor_)).isEmpty()) {
    byChoice = true;
    chosenBy = monitor_.c_str();
  }
  if (chosenBy)
    vlog.status("Monitor %s rect %dx%d at %d,%d", chosenBy, area.width(), area.height(), area.tl.x,
                area.tl.y);
  try {
    pb_ = std::make_unique<tx::PixelBufferX11>(dpy_, dm_.root(), callback_->getShmPerm(), area);
  } catch (...) {
    if (old) server_->setPixelBuffer(nullptr);
    throw;
  }
  if (clipToMonitorsParam().getTypedValue() && haveRandr_) {
    try {
      rfb::Region clip;
      for (const rfb::Rect& r : monitorRects(dpy_, dm_.root()))
        clip.assignUnion(rfb::Region(r));
      pb_->setClipRegion(clip);
    } catch (plat::Exception& e) {
      vlog.debug("Failed to get monitor rects: %s", e.message());
    }
  }
  server_->setPixelBuffer(pb_.get());
  sendMonitors(byParameter, byChoice);
}

rfb::Rect SDesktopX11::evaluateMonitor(const std::string& text) {
  if (text.empty()) return rfb::Rect();
  rfb::Rect area;
  plat::Rect r;
  if (plat::parseRect(r, text.c_str())) {
    area = rfb::Rect(r.left, r.top, r.right, r.bottom);
  } else {
    if (!haveRandr_) return rfb::Rect();
    try {
      area = findMonitor(dpy_, dm_.root(), text);
    } catch (plat::Exception& e) {
      vlog.debug("Bad Monitor param: %s", e.message());
      return rfb::Rect();
    }
  }
  // Only what the screen has can be captured.
  return area.intersect(rootRect());
}

void SDesktopX11::sendMonitors(bool byParameter, bool byChoice) {
  std::vector<rfb::Rect> rects;
  if (randrUsable(dpy_, false)) {
    try {
      rects = monitorRects(dpy_, dm_.root());
    } catch (plat::Exception& e) {
      vlog.debug("Failed to get monitor rects: %s", e.message());
    }
  }
  if (rects.empty()) rects.push_back(rootRect());
  std::vector<rfb::MonitorInfo> list;
  const uint32_t depth = uint32_t(DefaultDepth(dpy_, DefaultScreen(dpy_)));
  for (size_t i = 0; i < rects.size(); i++) {
    rfb::MonitorInfo m;
    m.flag1 = i == 0;
    m.flag2 = false;
    m.flag3 = true;
    m.number = depth;
    m.area[0] = uint32_t(rects[i].tl.x);
    m.area[1] = uint32_t(rects[i].tl.y);
    m.area[2] = uint32_t(rects[i].br.x);
    m.area[3] = uint32_t(rects[i].br.y);
    m.id = std::to_string(i + 1);
    list.push_back(std::move(m));
  }
  const std::string param = monitorParam().getValueStr().str();
  callback_->monitorsUpdated(list, byParameter ? param.c_str() : nullptr,
                             byChoice ? monitor_.c_str() : nullptr);
}

void SDesktopX11::setMonitor(const char* name) {
  const std::string wanted = name ? name : "";
  if (wanted == monitor_) return;
  if (!wanted.empty()) {
    if (!haveRandr_) return;
    try {
      findMonitor(dpy_, dm_.root(), wanted);
    } catch (plat::Exception& e) {
      vlog.debug("Invalid monitor selection: %s", e.message());
      return;
    }
  }
  monitor_ = wanted;
  if (server_) screenChanged();
}

void SDesktopX11::resendPixelBuffer() {
  if (!server_ || !pb_) return;
  server_->setPixelBuffer(pb_.get());
  // The server's picture of it starts from nothing.
  scheduler_.addChanged(pb_->getRect());
  scheduler_.scheduleUpdate();
}

void SDesktopX11::parameterChanged(plat::ConfigParameter*, int) {
  if (server_) screenChanged();
}

void SDesktopX11::watchDamage() {
  if (damage_ || captureMethod.getValue() == kCapturePolling || !haveDamage_) return;
  vlog.debug("Using damage extension");
  damage_ = tx::XDamageCreate(dpy_, dm_.root(), XDamageReportDeltaRectangles);
  damageRegion_ = tx::XFixesCreateRegion(dpy_, nullptr, 0);
  tx::XDamageSubtract(dpy_, damage_, 0, 0);
  windowTracker_.start();
  // The server has the damage object before any grab is made.
  XSync(dpy_, False);
}

void SDesktopX11::startCapture() {
  int method = captureMethod.getValue();
  if (method == kCapturePolling || !haveDamage_) {
    startPolling();
    return;
  }
  watchDamage();
  if (method == kCaptureOptimal) startDamageTest();
}

void SDesktopX11::startPolling() {
  vlog.debug("Using polling");
  pollTimer_.start(pollInterval.getValue());
}

void SDesktopX11::startDamageTest() {
  damageTest_.reset();
  if (!pb_) return;
  DamageTestCallback* callback = this;
  damageTest_ = std::make_unique<DamageTest>(callback, pb_.get());
  damageTest_->start();
}

void SDesktopX11::tearDownDamage() {
  if (damageRegion_) tx::XFixesDestroyRegion(dpy_, damageRegion_);
  damageRegion_ = 0;
  if (damage_) tx::XDamageDestroy(dpy_, damage_);
  damage_ = 0;
  damageTest_.reset();
  windowTracker_.stop();
  uncovered_.clear();
  if (server_ && captureMethod.getValue() != kCaptureOptimal) callback_->captureBroken(false);
}

void SDesktopX11::startCursor() {
  cursorSerial_ = -1;
  if (!haveXFixes_) {
    sendArrowCursor();
    return;
  }
  tx::XFixesSelectCursorInput(dpy_, cursorWindow_, XFixesDisplayCursorNotifyMask);
  sendCursor();
}

void SDesktopX11::stopCursor() {
  if (haveXFixes_) tx::XFixesSelectCursorInput(dpy_, cursorWindow_, 0);
}

void SDesktopX11::sendCursor() {
  if (!server_) return;
  if (!haveXFixes_) {
    sendArrowCursor();
    return;
  }
  auto* image = static_cast<XFixesCursorImage*>(readCursorImage());
  if (!image) {
    // Nothing to read: a shape seen before comes from the cache, anything
    // else shows as the arrow rather than as the last shape (an I-beam over
    // the root window).
    if (!cursorUnreadableTold_)
      vlog.status("Cursor image cannot be read; the viewers get the standard arrow");
    cursorUnreadableTold_ = true;
    cursorSerial_ = -1;
    sendArrowCursor();
    return;
  }
  int w = image->width, h = image->height;
  const int64_t serial = int64_t(image->cursor_serial);
  cursorSerial_ = serial;
  if (w <= 0 || h <= 0 || w > kMaxCursorSize || h > kMaxCursorSize || !image->pixels) {
    vlog.error("Cursor image of %dx%d refused", w, h);
    XFree(image);
    return;
  }
  int xhot = std::min(int(image->xhot), w - 1);
  int yhot = std::min(int(image->yhot), h - 1);
  auto cursor = std::make_unique<rfb::CursorWithAlpha>(rfb::PixelFormat::argb32(),
                                                       rfb::Rect(-xhot, -yhot, w - xhot, h - yhot));
  // Xlib hands each premultiplied ARGB pixel in an unsigned long.
  uint32_t* dst = reinterpret_cast<uint32_t*>(cursor->image().getData());
  for (int i = 0; i < w * h; i++)
    dst[i] = uint32_t(image->pixels[i]);
  XFree(image);
  server_->setCursor(cursor.get());
  for (auto it = cursorCache_.begin(); it != cursorCache_.end(); ++it) {
    if (it->first == serial) {
      cursorCache_.erase(it);
      break;
    }
  }
  if (cursorCache_.size() >= kCursorCacheSize) cursorCache_.pop_front();
  cursorCache_.emplace_back(serial, std::move(cursor));
}

void* SDesktopX11::readCursorImage() {
  void* image = nullptr;
  {
    tx::ErrorCatcher catcher(dpy_, 100, false);
    image = tx::XFixesGetCursorImage(dpy_);
  }
  if (image) return image;
  // The X server's security extension refuses to read a cursor whose
  // client has gone while that client's slot stands empty: a root cursor
  // set by a program that then ended (xsetroot at login). Connections of
  // our own take the lowest empty slots for the time of one more read.
  std::vector<Display*> fillers;
  for (int i = 0; i < kCursorSlotFillers && !image; i++) {
    Display* filler = XOpenDisplay(DisplayString(dpy_));
    if (!filler) break;
    fillers.push_back(filler);
    tx::ErrorCatcher catcher(dpy_, 100, false);
    image = tx::XFixesGetCursorImage(dpy_);
  }
  for (Display* filler : fillers)
    XCloseDisplay(filler);
  return image;
}

void SDesktopX11::sendArrowCursor() {
  if (!server_) return;
  rfb::PixelFormat pf;
  rfb::CursorWithMask arrow(pf, rfb::Rect(0, 0, 12, 21));
  uint32_t black = pf.pixelFromRgb(rfb::Rgb(0, 0, 0), nullptr);
  uint32_t white = pf.pixelFromRgb(rfb::Rgb(255, 255, 255), nullptr);
  std::fill(arrow.mask(), arrow.mask() + arrow.maskBytes(), 0);
  for (int y = 0; y < 21; y++) {
    for (int x = 0; kArrow[y][x]; x++) {
      char c = kArrow[y][x];
      if (c != 'B' && c != 'W') continue;
      arrow.image().fillRect(rfb::Rect(x, y, x + 1, y + 1), c == 'B' ? black : white);
      arrow.mask()[y * arrow.maskStride() + x / 8] |= uint8_t(0x80 >> (x & 7));
    }
  }
  server_->setCursor(&arrow);
}

void SDesktopX11::updateColourMap() {
  if (!pb_ || !pb_->colourMapX11()) return;
  if (!pb_->colourMapX11()->update()) return;
  server_->setColourMapEntries(0, pb_->colourMapX11()->size());
  // Cursor pixels are given in colours of the map.
  cursorSerial_ = -1;
  cursorCache_.clear();
  sendCursor();
}

bool SDesktopX11::handleTimeout(plat::Timer* timer) {
  if (timer == &pollTimer_) {
    if (pb_) {
      scheduler_.addChanged(pb_->getRect());
      scheduler_.scheduleUpdate();
    }
    return true;
  }
  if (timer == &screenChangeTimer_) screenChanged();
  return false;
}

void SDesktopX11::screenChanged() {
  if (!server_) return;
  bool testing = damageTest_ != nullptr;
  damageTest_.reset();
  try {
    buildPixelBuffer();
  } catch (const plat::Exception& e) {
    // The desktop goes on without a buffer until the next change.
    pb_.reset();
    server_->desktopFailure(e);
    return;
  }
  if (testing) {
    vlog.debug("Restarting damage test due to resolution change");
    startDamageTest();
  }
}

bool SDesktopX11::handleEvent(XEvent* ev) {
  if (!server_) return false;
  if (damage_ && ev->type == damageEventBase_ + XDamageNotify) {
    lastDamageAt_ = plat::monoTime();
    scheduler_.scheduleUpdate();
    return true;
  }
  if (haveXFixes_ && ev->type == xfixesEventBase_ + XFixesCursorNotify) {
    auto* cev = reinterpret_cast<XFixesCursorNotifyEvent*>(ev);
    const int64_t serial = int64_t(cev->cursor_serial);
    if (cev->subtype != XFixesDisplayCursorNotify || serial == cursorSerial_) return true;
    for (const auto& [cached, cursor] : cursorCache_) {
      if (cached != serial) continue;
      cursorSerial_ = serial;
      server_->setCursor(cursor.get());
      return true;
    }
    sendCursor();
    return true;
  }
  if (ev->type == xkbEventBase_ && reinterpret_cast<XkbEvent*>(ev)->any.xkb_type == XkbBellNotify) {
    server_->bell();
    return false;  // the keyboard reads the other XKB events
  }
  Window root = dm_.root();
  if (ev->type == ConfigureNotify && ev->xconfigure.window == root) {
    XEvent more;
    while (XCheckIfEvent(dpy_, &more, isRootConfigure, reinterpret_cast<XPointer>(&root))) {
    }
    screenChangeTimer_.start(kScreenChangeDelayMs);
  }
  return false;
}

bool SDesktopX11::drawingInProgress() const {
  // A client's put comes in strips of Xlib's request size, each damaged
  // apart: reading the screen between them makes the client wait for the
  // read and splits the change over two updates.
  return damage_ && lastDamageAt_ != INT64_MIN &&
         plat::monoTime() - lastDamageAt_ <
             int64_t(drawingQuietMs.getValue()) * plat::kTimeSecond / 1000;
}

void SDesktopX11::updating() {
  updateColourMap();
  if (damage_) fetchDamage();
}

void SDesktopX11::fetchDamage() {
  if (!damage_ || !pb_) return;
  tx::XDamageSubtract(dpy_, damage_, 0, damageRegion_);
  int count = 0;
  XRectangle bounds;
  XRectangle* rects = tx::XFixesFetchRegionAndBounds(dpy_, damageRegion_, &count, &bounds);
  rfb::Region damage;
  if (rects) {
    std::vector<rfb::Rect> boxes;
    boxes.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; i++)
      boxes.emplace_back(rects[i].x, rects[i].y, rects[i].x + int(rects[i].width),
                         rects[i].y + int(rects[i].height));
    damage.addRects(int(boxes.size()), boxes.data());
    XFree(rects);
  }
  damage.assignUnion(uncovered_);
  uncovered_.clear();
  // The X server's rectangles may reach past the buffer (a screen that
  // grew before the buffer was rebuilt).
  damage.assignIntersect(rfb::Region(pb_->getRect()));
  scheduler_.addChanged(damage);
  if (damageTest_) damageTest_->addDamage(damage);
}

void SDesktopX11::damageTestResult(bool any, bool all, bool nonFull) {
  vlog.debug("Damage test: any %d all %d non full %d", any, all, nonFull);
  callback_->captureBroken(!all);
  damageTest_.reset();
  if (!all) {
    tearDownDamage();
    startPolling();
  }
}

void SDesktopX11::windowMoved(Window, const rfb::Rect& oldRect, const rfb::Rect&) {
  uncovered_.assignUnion(rfb::Region(oldRect));
  scheduler_.scheduleUpdate();
}

void SDesktopX11::cursorPosChanged(const plat::Point& pos) {
  if (server_) server_->setCursorPos(pos);
}

void SDesktopX11::localInputSeen() {
  if (server_) server_->localInputStarted();
}

}  // namespace agentx11
