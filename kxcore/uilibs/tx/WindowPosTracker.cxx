#include "tx/WindowPosTracker.h"

#include "tx/ErrorCatcher.h"

namespace tx {

WindowPosTracker::WindowPosTracker(TXDisplayManager& dm, Callback* callback)
    : dm_(dm), callback_(callback) {}

WindowPosTracker::~WindowPosTracker() {
  stop();
}

void WindowPosTracker::start() {
  dm_.selectRootEvents(this, true, SubstructureNotifyMask);
  started_ = true;
  windows_.clear();
  enumerateWindows(dm_.display(), this, dm_.root(), false);
}

void WindowPosTracker::stop() {
  if (!started_) return;
  dm_.selectRootEvents(this, false, 0);
  started_ = false;
  windows_.clear();
}

bool WindowPosTracker::windowFound(Window window) {
  rfb::Rect r;
  if (windowRect(window, &r)) windows_[window] = r;
  return true;
}

bool WindowPosTracker::windowRect(Window window, rfb::Rect* r) {
  Display* dpy = dm_.display();
  ErrorCatcher catcher(dpy, 100);
  Window root, child;
  int x, y, rx, ry;
  unsigned int w, h, border, depth;
  if (!XGetGeometry(dpy, window, &root, &x, &y, &w, &h, &border, &depth)) return false;
  if (!XTranslateCoordinates(dpy, window, root, 0, 0, &rx, &ry, &child)) return false;
  // Translation gives the inside's corner; the border lies outside it.
  rx -= int(border);
  ry -= int(border);
  *r = rfb::Rect(rx, ry, rx + int(w) + 2 * int(border), ry + int(h) + 2 * int(border));
  return catcher.lastError() == 0;
}

bool WindowPosTracker::handleEvent(XEvent* ev) {
  if (!started_) return false;
  if (ev->type == ConfigureNotify && ev->xconfigure.event == dm_.root() &&
      ev->xconfigure.window != dm_.root()) {
    Window w = ev->xconfigure.window;
    rfb::Rect newRect;
    if (!windowRect(w, &newRect)) {
      windows_.erase(w);
      return false;
    }
    rfb::Rect oldRect;
    auto it = windows_.find(w);
    if (it != windows_.end()) oldRect = it->second;
    windows_[w] = newRect;
    callback_->windowMoved(w, oldRect, newRect);
  } else if (ev->type == DestroyNotify && ev->xdestroywindow.event == dm_.root()) {
    windows_.erase(ev->xdestroywindow.window);
  }
  return false;
}

}  // namespace tx
