#include "tx/TXDisplayManager.h"

#include <stdlib.h>

#include <algorithm>

#include "io/FdManager.h"
#include "plat/Exception.h"

namespace tx {

static Display* openDisplay(const char* displayName) {
  if (displayName) setenv("DISPLAY", displayName, 1);
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    // Some sessions' authority entries name the host "localhost".
    setenv("XAUTHLOCALHOSTNAME", "localhost", 1);
    dpy = XOpenDisplay(nullptr);
  }
  if (!dpy)
    throw plat::Exception(plat::kFmt, "unable to open display \"%s\"", XDisplayName(nullptr));
  return dpy;
}

TXDisplayManager::TXDisplayManager(io::FdManager& manager, const char* displayName)
    : manager_(manager) {
  dpy_ = openDisplay(displayName);
  root_ = DefaultRootWindow(dpy_);
  fd_ = ConnectionNumber(dpy_);
  manager_.registerHandler(this, true);
  manager_.setInterest(this, true, false, false, false, false);
}

TXDisplayManager::~TXDisplayManager() {
  manager_.registerHandler(this, false);
  XCloseDisplay(dpy_);
}

void TXDisplayManager::readable() {
  processPendingEvents();
}

void TXDisplayManager::processPendingEvents() {
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    dispatch(&ev);
  }
}

void TXDisplayManager::dispatch(XEvent* ev) {
  if (ev->type == MappingNotify) XRefreshKeyboardMapping(&ev->xmapping);
  // A copy: a handler may add or remove handlers.
  std::vector<TXEventHandler*> global = globalHandlers_;
  for (TXEventHandler* h : global)
    if (std::find(globalHandlers_.begin(), globalHandlers_.end(), h) != globalHandlers_.end())
      h->handleEvent(ev);
  if (ev->xany.window == root_) {
    std::vector<TXEventHandler*> roots;
    for (const auto& [h, mask] : rootHandlers_)
      roots.push_back(h);
    for (TXEventHandler* h : roots)
      if (rootHandlers_.count(h)) h->handleEvent(ev);
  }
}

void TXDisplayManager::addGlobalHandler(TXEventHandler* handler) {
  removeGlobalHandler(handler);
  globalHandlers_.push_back(handler);
}

void TXDisplayManager::removeGlobalHandler(TXEventHandler* handler) {
  globalHandlers_.erase(std::remove(globalHandlers_.begin(), globalHandlers_.end(), handler),
                        globalHandlers_.end());
}

void TXDisplayManager::selectRootEvents(TXEventHandler* handler, bool on, long mask) {
  if (on)
    rootHandlers_[handler] = mask;
  else
    rootHandlers_.erase(handler);
  long all = 0;
  for (const auto& [h, m] : rootHandlers_)
    all |= m;
  XSelectInput(dpy_, root_, all);
}

}  // namespace tx
