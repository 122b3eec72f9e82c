#include "tx/TXWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/utf8.h"
#include "tx/ErrorCatcher.h"

namespace tx {

static plat::LogSrc vlog("TXWindow");

static const long kAlwaysSelected = PropertyChangeMask | FocusChangeMask;
// A text reply larger than this is refused: what a viewer can be sent.
static const unsigned long kMaxReplyBytes = 16u << 20;

bool getProperty(Display* dpy, Window w, Atom prop, Atom reqType, bool deleteIt, Property* out,
                 long maxUnits) {
  Atom type = 0;
  int format = 0;
  unsigned long nitems = 0, after = 0;
  unsigned char* data = nullptr;
  out->data.reset();
  out->type = 0;
  out->format = 0;
  out->nitems = out->bytesAfter = 0;
  if (XGetWindowProperty(dpy, w, prop, 0, maxUnits, deleteIt ? True : False, reqType, &type,
                         &format, &nitems, &after, &data) != Success)
    return false;
  out->data.reset(data);
  out->type = type;
  // Formats other than 8, 16 and 32 are not X's; treat them as no data.
  out->format = (format == 8 || format == 16 || format == 32) ? format : 0;
  out->nitems = out->format && data ? nitems : 0;
  out->bytesAfter = after;
  if (type == None) return false;
  return reqType == AnyPropertyType || type == reqType;
}

bool getProperty32(Display* dpy, Window w, Atom prop, Atom reqType, long* value) {
  Property p;
  if (!getProperty(dpy, w, prop, reqType, false, &p) || p.format != 32 || p.nitems < 1)
    return false;
  *value = p.longs()[0];
  return true;
}

void setProperty(Display* dpy, Window w, Atom prop, Atom type, int format, const void* data,
                 int nitems) {
  XChangeProperty(dpy, w, prop, type, format, PropModeReplace,
                  static_cast<const unsigned char*>(data), nitems);
}

Time serverTime(TXDisplayManager& dm) {
  Display* dpy = dm.display();
  TXWindow& w = dm.timeWindow();
  Atom prop = dm.atoms().timestamp;
  unsigned char none = 0;
  XChangeProperty(dpy, w.win(), prop, XA_CARDINAL, 8, PropModeAppend, &none, 0);
  XSync(dpy, False);
  struct Match {
    Window win;
    Atom prop;
  } match = {w.win(), prop};
  auto pred = [](Display*, XEvent* ev, XPointer arg) -> Bool {
    const Match* m = reinterpret_cast<const Match*>(arg);
    return ev->type == PropertyNotify && ev->xproperty.window == m->win &&
           ev->xproperty.atom == m->prop;
  };
  XEvent ev;
  // The server sends the event before it answers the sync.
  if (!XCheckIfEvent(dpy, &ev, pred, reinterpret_cast<XPointer>(&match)))
    throw plat::Exception("no PropertyNotify for the server time");
  return ev.xproperty.time;
}

plat::Point pointerPosition(TXDisplayManager& dm) {
  Window root, child;
  int x, y, wx, wy;
  unsigned int mask;
  if (!XQueryPointer(dm.display(), dm.root(), &root, &child, &x, &y, &wx, &wy, &mask))
    return plat::Point(-1, -1);
  return plat::Point(x, y);
}

int displayNumber(const char* displayString) {
  if (!displayString) return -1;
  const char* colon = strrchr(displayString, ':');
  if (!colon || colon[1] < '0' || colon[1] > '9') return -1;
  char* end;
  long n = strtol(colon + 1, &end, 10);
  if ((*end && *end != '.') || n > 0x7fffffff) return -1;
  return int(n);
}

TXWindow::TXWindow(TXDisplayManager& dm, int width, int height, TXWindow* parent, int borderWidth,
                   bool overrideRedirect, bool createNow)
    : dm_(dm),
      parentWin_(parent ? parent->win() : 0),
      width_(width),
      height_(height),
      borderWidth_(borderWidth),
      eventMask_(kAlwaysSelected),
      overrideRedirect_(overrideRedirect) {
  text_.setSecure(true);
  if (createNow) create();
}

TXWindow::~TXWindow() {
  if (!win_) return;
  dm_.removeWindow(this);
  XDestroyWindow(display(), win_);
}

void TXWindow::create() {
  PLAT_ASSERT(!win_);
  XSetWindowAttributes attrs;
  attrs.override_redirect = overrideRedirect_ ? True : False;
  attrs.event_mask = eventMask_;
  Window parent = parentWin_ ? parentWin_ : dm_.root();
  win_ = XCreateWindow(display(), parent, 0, 0, width_, height_, borderWidth_, CopyFromParent,
                       InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
  dm_.addWindow(this);
  if (parentWin_) XMapWindow(display(), win_);
}

void TXWindow::addEventMask(long mask) {
  eventMask_ |= mask | kAlwaysSelected;
  if (win_) XSelectInput(display(), win_, eventMask_);
}

void TXWindow::addHandler(TXEventHandler* handler, bool on) {
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
  if (on) handlers_.push_back(handler);
}

void TXWindow::handleEvent(XEvent* ev) {
  const Atoms& atoms = dm_.atoms();
  switch (ev->type) {
    case FocusIn:
    case FocusOut:
      focused_ = ev->type == FocusIn;
      focusChanged(focused_);
      break;
    case MapNotify:
    case UnmapNotify:
      mapped_ = ev->type == MapNotify;
      mapChanged(mapped_);
      break;
    case ConfigureNotify: {
      // Only the latest geometry matters.
      while (XCheckTypedWindowEvent(display(), win_, ConfigureNotify, ev)) {
      }
      bool sizeChanged = ev->xconfigure.width != width_ || ev->xconfigure.height != height_;
      width_ = ev->xconfigure.width;
      height_ = ev->xconfigure.height;
      if (sizeChanged) resized();
      geometryChanged();
      break;
    }
    case PropertyNotify:
      if (incrProperty_ && ev->xproperty.atom == incrProperty_ &&
          ev->xproperty.state == PropertyNewValue) {
        // Deleting each chunk is what moves the owner on; its size is all
        // that is needed, and XGetWindowProperty would not delete a chunk
        // longer than it read.
        Atom type;
        int format;
        unsigned long nitems, size = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display(), win_, incrProperty_, 0, 0, False, AnyPropertyType, &type,
                           &format, &nitems, &size, &data);
        if (data) XFree(data);
        XDeleteProperty(display(), win_, incrProperty_);
        if (size == 0) incrProperty_ = 0;
      }
      break;
    case SelectionClear:
      // A clear from before we took the selection again is stale; the
      // server knows.
      if (XGetSelectionOwner(display(), ev->xselectionclear.selection) != win_)
        dropSelection(ev->xselectionclear.selection);
      break;
    case SelectionRequest:
      serveRequest(ev->xselectionrequest);
      break;
    case SelectionNotify:
      readReply(ev->xselection);
      break;
    case ClientMessage:
      if (ev->xclient.message_type == atoms.wmProtocols && ev->xclient.format == 32 &&
          Atom(ev->xclient.data.l[0]) == atoms.wmDeleteWindow && mapped_)
        closeRequested();
      break;
  }
  // A copy: a handler may add or remove handlers.
  std::vector<TXEventHandler*> handlers = handlers_;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    if (std::find(handlers_.begin(), handlers_.end(), *it) == handlers_.end()) continue;
    if ((*it)->handleEvent(ev)) break;
  }
}

void TXWindow::readReply(const XSelectionEvent& ev) {
  Property value;
  if (ev.property != None) {
    getProperty(display(), win_, ev.property, AnyPropertyType, true, &value);
    if (value.bytesAfter > 0) {
      // Cut at the first read it would be a wrong text: read it whole when
      // it is of a size a text can have, else take it as refused.
      unsigned long total = value.nitems * unsigned(value.format / 8) + value.bytesAfter;
      if (value.format == 8 && total <= kMaxReplyBytes)
        getProperty(display(), win_, ev.property, AnyPropertyType, true, &value,
                    long(total + 3) / 4);
      if (value.bytesAfter > 0) {
        XDeleteProperty(display(), win_, ev.property);
        value = Property();
        XSelectionEvent refused = ev;
        refused.property = None;
        selectionReply(refused, value);
        return;
      }
    }
    if (value.type == dm_.atoms().incr) {
      // Deleting the INCR property above started the transfer; its chunks
      // are read and dropped as they come.
      vlog.status("Ignoring large selection - replacing with empty string");
      incrProperty_ = ev.property;
      static unsigned char empty[1] = {0};
      value.data = std::unique_ptr<unsigned char, int (*)(void*)>(empty, [](void*) { return 0; });
      value.type = dm_.atoms().utf8String;
      value.format = 8;
      value.nitems = 0;
      value.bytesAfter = 0;
    }
  }
  selectionReply(ev, value);
}

bool TXWindow::selectionRequest(const XSelectionRequestEvent& req, Atom property) {
  const Atoms& atoms = dm_.atoms();
  Display* dpy = display();
  auto it = selections_.find(req.selection);
  if (it == selections_.end()) return false;
  if (req.target == atoms.targets) {
    long targets[3] = {long(atoms.timestamp), long(atoms.utf8String), long(XA_STRING)};
    setProperty(dpy, req.requestor, property, XA_ATOM, 32, targets, 3);
    return true;
  }
  if (req.target == atoms.timestamp) {
    long t = long(it->second);
    setProperty(dpy, req.requestor, property, XA_INTEGER, 32, &t, 1);
    return true;
  }
  if (req.target != atoms.utf8String && req.target != XA_STRING) return false;
  uint32_t length;
  const char* text = selectionText(&length);
  if (!text) return false;
  // One request has to carry it; larger texts are refused rather than lost
  // to a length error.
  size_t limit =
      size_t(XExtendedMaxRequestSize(dpy) ? XExtendedMaxRequestSize(dpy) : XMaxRequestSize(dpy)) *
          4 -
      64;
  if (req.target == atoms.utf8String) {
    if (length > limit) return false;
    setProperty(dpy, req.requestor, property, atoms.utf8String, 8, text, int(length));
    return true;
  }
  auto [latin1Length, latin1] = plat::utf8ToLatin1Copy(int(length), text);
  if (size_t(latin1Length) > limit) return false;
  setProperty(dpy, req.requestor, property, XA_STRING, 8, latin1.get(), latin1Length);
  return true;
}

void TXWindow::serveRequest(const XSelectionRequestEvent& req) {
  Display* dpy = display();
  Atom property = req.property != None ? req.property : req.target;
  XEvent reply;
  memset(&reply, 0, sizeof(reply));
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  // The requestor may be gone by now: its errors must not end the agent.
  ErrorCatcher catcher(dpy, 100);
  reply.xselection.property = selectionRequest(req, property) ? property : None;
  XSendEvent(dpy, req.requestor, False, 0, &reply);
}

void TXWindow::setSelectionText(uint32_t length, const char* text, Time time) {
  vlog.debug("Acquiring PRIMARY and CLIPBOARD selections timestamp %lu", time);
  replaceSelectionText(length, text);
  auto [latin1Length, latin1] = plat::utf8ToLatin1Copy(text ? int(length) : 0, text ? text : "");
  {
    ErrorCatcher catcher(display(), 0);
    XStoreBytes(display(), latin1.get(), latin1Length);
  }
  ownSelection(XA_PRIMARY, time);
  ownSelection(dm_.atoms().clipboard, time);
}

bool TXWindow::ownSelection(Atom selection, Time time) {
  XSetSelectionOwner(display(), selection, win_, time);
  if (XGetSelectionOwner(display(), selection) != win_) return false;
  TXWindow* previous = dm_.selectionOwner(selection);
  if (previous && previous != this) previous->selections_.erase(selection);
  selections_[selection] = time;
  dm_.setSelectionOwner(selection, this);
  return true;
}

void TXWindow::dropSelection(Atom selection) {
  if (!selections_.erase(selection)) return;
  if (dm_.selectionOwner(selection) == this) dm_.setSelectionOwner(selection, nullptr);
}

const char* TXWindow::selectionText(uint32_t* length) const {
  if (text_.empty()) {
    *length = 0;
    return nullptr;
  }
  *length = uint32_t(text_.length() - 1);
  return text_.data();
}

void TXWindow::replaceSelectionText(uint32_t length, const char* text) {
  if (!text) {
    text_.clear();
    return;
  }
  char* copy = new char[size_t(length) + 1];
  memcpy(copy, text, length);
  copy[length] = 0;
  text_.replaceBuf(int(length) + 1, copy);
}

}  // namespace tx
