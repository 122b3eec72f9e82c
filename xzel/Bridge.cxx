// The bridge between the X server and the server core: DISPLAY for child
// programs, one desktop per screen, and the core's loop inside the X
// server's.

#include "xzel/Bridge.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "io/FdHandler.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "rfb/Region.h"
#include "xif.h"
#include "xzel/Guarded.h"
#include "xzel/XserverDesktop.h"
#include "xzel/dynamicResolution.h"

namespace xzel {
namespace {

plat::LogSrc vlog("zelext");

// A barrier that logs what fn throws as "<where>: <text>".
template <typename Fn>
void guarded(const char* where, Fn&& fn) noexcept {
  guardedCall(std::forward<Fn>(fn),
              [where](const char* what) { vlog.error("%s: %s", where, what); });
}

void (*desktopCreatedHook)(int, XserverDesktop*) = nullptr;
std::unique_ptr<XserverDesktop> desktops[XZEL_MAX_SCREENS];
bool displaySet = false;

bool exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

int dynamicResolution(int screen, int width, int height) {
  return xzel_x_dynamicResolution(screen, width, height);
}

void setDesktopCreatedHook(void (*hook)(int, XserverDesktop*)) {
  desktopCreatedHook = hook;
}

XserverDesktop* desktop(int screen) {
  return screen >= 0 && screen < XZEL_MAX_SCREENS ? desktops[screen].get() : nullptr;
}

XFdManager::XFdManager() : io::FdManager(false) {}

XFdManager::~XFdManager() {
  stop();
}

XFdManager& fdManager() {
  // Never destroyed: handlers of static objects may still be registered at
  // exit.
  static XFdManager* manager = new XFdManager();
  return *manager;
}

void XFdManager::start() {
  if (started_) return;
  started_ = true;
  for (size_t fd = 0; fd < byFd_.size(); fd++)
    if (!byFd_[fd].empty()) apply(int(fd));
}

void XFdManager::stop() {
  if (!started_) return;
  for (size_t fd = 0; fd < byFd_.size(); fd++)
    if (!byFd_[fd].empty()) xzel_x_setNotifyFd(int(fd), 0, 0);
  started_ = false;
}

std::vector<XFdManager::Interest>& XFdManager::on(int fd) {
  if (size_t(fd) >= byFd_.size()) byFd_.resize(size_t(fd) + 1);
  return byFd_[size_t(fd)];
}

void XFdManager::apply(int fd) {
  if (!started_ || fd < 0) return;
  bool read = false, write = false;
  if (size_t(fd) < byFd_.size())
    for (const Interest& interest : byFd_[size_t(fd)]) {
      read |= interest.read;
      write |= interest.write;
    }
  xzel_x_setNotifyFd(fd, read, write);
}

bool XFdManager::interestChanged(io::FdHandler* handler, bool read, bool write, bool except,
                                 bool accept, bool event) {
  const int fd = handler->getFd();
  const bool r = read || except || accept;
  auto it = fds_.find(handler);
  const int oldFd = it == fds_.end() ? -1 : it->second;
  if (it != fds_.end() && (oldFd != fd || (!r && !write))) {
    if (oldFd >= 0) std::erase_if(on(oldFd), [&](const Interest& i) { return i.handler == handler; });
    fds_.erase(it);
    it = fds_.end();
  }
  if ((r || write) && fd >= 0) {
    std::vector<Interest>& here = on(fd);
    if (it == fds_.end()) {
      fds_.emplace(handler, fd);
      here.push_back(Interest{handler, r, write});
    } else {
      for (Interest& i : here)
        if (i.handler == handler) i = Interest{handler, r, write};
    }
  }
  if (oldFd >= 0 && oldFd != fd) apply(oldFd);
  apply(fd);
  return io::FdManager::interestChanged(handler, read, write, except, accept, event);
}

void XFdManager::fdReady(int fd, bool readable, bool writable) {
  if (fd < 0 || size_t(fd) >= byFd_.size()) return;
  for (const Interest& interest : byFd_[size_t(fd)]) {
    if (readable && interest.read) queueReadableNoWake(interest.handler);
    if (writable && interest.write) queueWritableNoWake(interest.handler);
  }
}

int XFdManager::timeout() {
  return timers().nextTimeout();
}

}  // namespace xzel

using xzel::desktops;

extern "C" int xzel_bridgeStart(char* err, size_t errLen) {
  const bool started = xzel::guardedCall(
      [&] {
        xzel::vlog.status("ZEL extension running!");
        if (!xzel::displaySet) {
          xzel::displaySet = true;
          const char* display = xzel_x_display();
          plat::DString path1(plat::kFmt, "/tmp/.X11-unix/X%s", display);
          plat::DString path2(plat::kFmt, "/usr/spool/sockets/X11/%s", display);
          char host[257] = "";
          if (!xzel::exists(path1.str()) && !xzel::exists(path2.str())) {
            if (gethostname(host, sizeof(host)) != 0) host[0] = 0;
            host[256] = 0;
          }
          plat::DString value(plat::kFmt, "%s:%s", host, display);
          setenv("DISPLAY", value.str(), 1);
        }
        int n = xzel_x_screenCount();
        for (int i = 0; i < n && i < XZEL_MAX_SCREENS; i++) {
          if (desktops[i]) {
            desktops[i]->refreshScreenLayout();
          } else {
            desktops[i] = std::make_unique<xzel::XserverDesktop>(i);
            xzel::vlog.status("created ZEL Server for screen %d", i);
            if (xzel::desktopCreatedHook) xzel::desktopCreatedHook(i, desktops[i].get());
          }
        }
        xzel::fdManager().start();
      },
      [&](const char* what) { snprintf(err, errLen, "%s", what); });
  if (started) return 0;
  xzel::vlog.error("zelExtInit: %s", err);
  return -1;
}

extern "C" void xzel_bridgeStop(void) {
  for (auto& d : desktops) {
    if (!d) break;
    try {
      d.reset();
    } catch (...) {
    }
  }
}

extern "C" void xzel_blockHandler(int* timeoutMs) {
  xzel::guarded("zelBlockHandler", [&] {
    for (auto& d : desktops)
      if (d) d->blockHandler();
    *timeoutMs = xzel::fdManager().timeout();
  });
}

extern "C" void xzel_wakeupHandler(void) {
  xzel::guarded("zelWakeupHandler", [&] {
    xzel::fdManager().runPending();
    for (auto& d : desktops)
      if (d) d->wakeupHandler();
  });
}

extern "C" void xzel_fdReady(int fd, int readable, int writable) {
  xzel::fdManager().fdReady(fd, readable != 0, writable != 0);
}

extern "C" int xzel_hasDesktop(int screen) {
  return screen >= 0 && screen < XZEL_MAX_SCREENS && desktops[screen] != nullptr;
}

namespace {

rfb::Region toRegion(const xzel_box* boxes, int n) {
  std::vector<rfb::Rect> rects((size_t)n);
  for (int i = 0; i < n; i++)
    rects[i] = rfb::Rect(boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2);
  rfb::Region r;
  r.addRects(n, rects.data());
  return r;
}

xzel::XserverDesktop* reportTarget(int screen) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS) return nullptr;
  xzel::XserverDesktop* d = desktops[screen].get();
  if (!d || d->ignoreChanges) return nullptr;
  return d;
}

}  // namespace

extern "C" void xzel_addChanged(int screen, const xzel_box* boxes, int n) {
  xzel::XserverDesktop* d = reportTarget(screen);
  if (!d) return;
  xzel::guarded("XserverDesktop::add_changed", [&] { d->addChanged(toRegion(boxes, n)); });
}

extern "C" void xzel_addCopied(int screen, const xzel_box* boxes, int n, int dx, int dy) {
  xzel::XserverDesktop* d = reportTarget(screen);
  if (!d) return;
  xzel::guarded("XserverDesktop::add_copied", [&] { d->addCopied(toRegion(boxes, n), dx, dy); });
}

int xzel_frameRead[XZEL_MAX_SCREENS];

extern "C" void xzel_dispatchEnded(int screen) {
  xzel::XserverDesktop* d = reportTarget(screen);
  if (!d) return;
  xzel::guarded("XserverDesktop::dispatchEnded", [&] { d->dispatchEnded(); });
}

extern "C" void xzel_settleFrame(int screen) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS) return;
  xzel_frameRead[screen] = 0;
  if (!desktops[screen]) return;
  xzel::guarded("XserverDesktop::settleFrame", [&] { desktops[screen]->settleFrame(); });
}

extern "C" void xzel_setIgnoreChanges(int screen, int on) {
  if (screen >= 0 && screen < XZEL_MAX_SCREENS && desktops[screen])
    desktops[screen]->ignoreChanges = on != 0;
}

extern "C" void xzel_screenLayoutChanged(int screen) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS || !desktops[screen]) return;
  xzel::guarded("refreshScreenLayout", [&] { desktops[screen]->refreshScreenLayout(); });
}

extern "C" void xzel_setCursor(int screen, const xzel_cursor* cursor) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS || !desktops[screen]) return;
  xzel::guarded("XserverDesktop::setCursor", [&] { desktops[screen]->setCursor(*cursor); });
}

extern "C" void xzel_installColormap(int screen, uint32_t colormap) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS || !desktops[screen]) return;
  desktops[screen]->setColormap(colormap);
}

extern "C" void xzel_storeColors(int screen, uint32_t colormap, const uint32_t* pixels, int n) {
  if (screen < 0 || screen >= XZEL_MAX_SCREENS || !desktops[screen]) return;
  xzel::guarded("XserverDesktop::storeColors",
                [&] { desktops[screen]->storeColors(colormap, pixels, n); });
}
