#include "tx/TXDisplayManager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>

#include "io/FdManager.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "tx/CutBufferEventHandler.h"
#include "tx/ErrorCatcher.h"
#include "tx/TXWindow.h"

namespace tx {

plat::BoolParameter& TXDisplayManager::debugEventsParam() {
  static plat::BoolParameter p("_DebugEvents", "Print every X event to standard error", false);
  return p;
}

plat::BoolParameter& TXDisplayManager::xsyncParam() {
  static plat::BoolParameter p("xsync", "Enable X synchronization for debugging", false);
  return p;
}

// In the order of the Atoms members.
static const char* const kAtomNames[] = {"WM_PROTOCOLS",
                                         "WM_DELETE_WINDOW",
                                         "WM_TAKE_FOCUS",
                                         "WM_CHANGE_STATE",
                                         "WM_STATE",
                                         "TIMESTAMP",
                                         "TARGETS",
                                         "SELECTION_STRING",
                                         "CLIPBOARD",
                                         "INCR",
                                         "UTF8_STRING",
                                         "_NET_WM_NAME",
                                         "_NET_WM_ICON",
                                         "_NET_WM_ICON_NAME",
                                         "_NET_WM_PID",
                                         "_NET_WM_STATE",
                                         "_NET_WM_STATE_ABOVE",
                                         "_NET_WM_STATE_HIDDEN",
                                         "_NET_WM_STATE_FULLSCREEN",
                                         "_NET_WM_MOVERESIZE",
                                         "_NET_ACTIVE_WINDOW",
                                         "_NET_CURRENT_DESKTOP",
                                         "_NET_SUPPORTING_WM_CHECK",
                                         "_NET_SUPPORTED",
                                         "_NET_WORKAREA",
                                         "_MOTIF_WM_HINTS",
                                         "_MIT_PRIORITY_COLORS",
                                         "_MOTIF_WM_INFO",
                                         "ZEL_DESKTOP_UID",
                                         "_NET_WM_WINDOW_TYPE",
                                         "_NET_WM_WINDOW_TYPE_NORMAL",
                                         "_NET_WM_WINDOW_TYPE_DOCK"};
static_assert(sizeof(kAtomNames) / sizeof(kAtomNames[0]) == sizeof(Atoms) / sizeof(Atom));

static const char* eventName(int type) {
  static const char* const names[LASTEvent] = {
      nullptr,          nullptr,          "KeyPress",         "KeyRelease",
      "ButtonPress",    "ButtonRelease",  "MotionNotify",     "EnterNotify",
      "LeaveNotify",    "FocusIn",        "FocusOut",         "KeymapNotify",
      "Expose",         "GraphicsExpose", "NoExpose",         "VisibilityNotify",
      "CreateNotify",   "DestroyNotify",  "UnmapNotify",      "MapNotify",
      "MapRequest",     "ReparentNotify", "ConfigureNotify",  "ConfigureRequest",
      "GravityNotify",  "ResizeRequest",  "CirculateNotify",  "CirculateRequest",
      "PropertyNotify", "SelectionClear", "SelectionRequest", "SelectionNotify",
      "ColormapNotify", "ClientMessage",  "MappingNotify",    "GenericEvent"};
  if (type >= 0 && type < LASTEvent && names[type]) return names[type];
  return "unknown event";
}

static void printEvent(const XEvent* ev) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  char when[16];
  strftime(when, sizeof(when), "%H:%M:%S", &local);
  char details[64] = "";
  switch (ev->type) {
    case KeyPress:
    case KeyRelease:
      snprintf(details, sizeof(details), "%d,%d", ev->xkey.x, ev->xkey.y);
      break;
    case ButtonPress:
    case ButtonRelease:
      snprintf(details, sizeof(details), "%d,%d", ev->xbutton.x, ev->xbutton.y);
      break;
    case Expose:
      snprintf(details, sizeof(details), "%d,%d to %d,%d", ev->xexpose.x, ev->xexpose.y,
               ev->xexpose.x + ev->xexpose.width, ev->xexpose.y + ev->xexpose.height);
      break;
    case ConfigureNotify:
      snprintf(details, sizeof(details), "%d,%d to %d,%d", ev->xconfigure.x, ev->xconfigure.y,
               ev->xconfigure.x + ev->xconfigure.width, ev->xconfigure.y + ev->xconfigure.height);
      break;
  }
  fprintf(stderr, "%s.%03d %s window %lx %s\n", when, int(tv.tv_usec / 1000), eventName(ev->type),
          ev->xany.window, details);
}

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
  if (xsyncParam().getTypedValue()) XSynchronize(dpy_, True);
  root_ = DefaultRootWindow(dpy_);
  XInternAtoms(dpy_, const_cast<char**>(kAtomNames),
               int(sizeof(kAtomNames) / sizeof(kAtomNames[0])), False,
               reinterpret_cast<Atom*>(&atoms_));
  cutBuffer_ = std::make_unique<CutBufferEventHandler>(*this);
  readPointerMapping();
  fd_ = ConnectionNumber(dpy_);
  manager_.registerHandler(this, true);
  manager_.setInterest(this, true, false, false, false, false);
}

TXDisplayManager::~TXDisplayManager() {
  manager_.registerHandler(this, false);
  timeWindow_.reset();
  cutBuffer_.reset();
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
  if (debugEventsParam().getTypedValue()) printEvent(ev);
  if (ev->type == MappingNotify) {
    if (ev->xmapping.request == MappingPointer)
      readPointerMapping();
    else
      XRefreshKeyboardMapping(&ev->xmapping);
  } else if (ev->type == FocusIn) {
    appHasFocus_ = true;
  } else if (ev->type == FocusOut) {
    appHasFocus_ = false;
  }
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
  // Looked up now: a handler may have destroyed the window.
  if (TXWindow* w = findWindow(ev->xany.window)) w->handleEvent(ev);
}

void TXDisplayManager::readPointerMapping() {
  unsigned char map[8];
  int n = XGetPointerMapping(dpy_, map, 8);
  pointerMapping_.assign(map, map + std::clamp(n, 0, 8));
}

const char* TXDisplayManager::atomName(Atom atom) {
  auto it = atomNames_.find(atom);
  if (it != atomNames_.end()) return it->second.c_str();
  std::string name;
  {
    ErrorCatcher catcher(dpy_, 100);
    char* text = XGetAtomName(dpy_, atom);
    if (text) {
      name = text;
      XFree(text);
    }
    XSync(dpy_, False);
    if (catcher.lastError()) return "";
  }
  return atomNames_.emplace(atom, std::move(name)).first->second.c_str();
}

void TXDisplayManager::addWindow(TXWindow* w) {
  windows_[w->win()] = w;
}

void TXDisplayManager::removeWindow(TXWindow* w) {
  auto it = windows_.find(w->win());
  if (it != windows_.end() && it->second == w) windows_.erase(it);
  for (auto s = selectionOwners_.begin(); s != selectionOwners_.end();)
    s = s->second == w ? selectionOwners_.erase(s) : std::next(s);
}

TXWindow* TXDisplayManager::findWindow(Window w) const {
  auto it = windows_.find(w);
  return it == windows_.end() ? nullptr : it->second;
}

TXWindow* TXDisplayManager::selectionOwner(Atom selection) const {
  auto it = selectionOwners_.find(selection);
  return it == selectionOwners_.end() ? nullptr : it->second;
}

void TXDisplayManager::setSelectionOwner(Atom selection, TXWindow* w) {
  if (w)
    selectionOwners_[selection] = w;
  else
    selectionOwners_.erase(selection);
}

TXWindow& TXDisplayManager::timeWindow() {
  if (!timeWindow_) timeWindow_ = std::make_unique<TXWindow>(*this, 1, 1, nullptr, 0, true);
  return *timeWindow_;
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
