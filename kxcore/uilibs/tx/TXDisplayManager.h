#pragma once

// The X display connection of an agent, watched by the thread's event loop:
// when the connection is readable every pending X event is dispatched to the
// global handlers and, for events of the root window, to the root handlers.

#include <X11/Xlib.h>

#include <map>
#include <vector>

#include "io/FdHandler.h"

namespace io {
class FdManager;
}

namespace tx {

class TXEventHandler {
 public:
  virtual ~TXEventHandler() = default;
  // True when the event is consumed.
  virtual bool handleEvent(XEvent* ev) = 0;
};

class TXDisplayManager : private io::FdHandler {
 public:
  // Sets DISPLAY to displayName when one is given, opens the display and
  // watches its connection on manager. Raises plat::Exception
  // "unable to open display \"name\"".
  TXDisplayManager(io::FdManager& manager, const char* displayName = nullptr);
  ~TXDisplayManager() override;

  Display* display() const { return dpy_; }
  Window root() const { return root_; }

  // Dispatches every event Xlib holds or can read without waiting. The loop
  // calls this before each wait too: events Xlib read while answering a
  // request leave nothing on the connection to wake the wait.
  void processPendingEvents();

  // Handlers registered while an event is dispatched hear from the next one.
  void addGlobalHandler(TXEventHandler* handler);
  void removeGlobalHandler(TXEventHandler* handler);
  // The root window selects the union of the masks of its handlers.
  void selectRootEvents(TXEventHandler* handler, bool on, long mask);

 private:
  void readable() override;
  void dispatch(XEvent* ev);

  io::FdManager& manager_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::vector<TXEventHandler*> globalHandlers_;
  std::map<TXEventHandler*, long> rootHandlers_;
};

}  // namespace tx
