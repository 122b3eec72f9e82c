#pragma once

// The X display connection of an agent, watched by the thread's event loop:
// when the connection is readable every pending X event is dispatched to the
// global handlers, for events of the root window to the root handlers, and
// for events of a toolkit window to that window.

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "io/FdHandler.h"

namespace io {
class FdManager;
}
namespace plat {
class BoolParameter;
}

namespace tx {

class CutBufferEventHandler;
class TXWindow;

// The toolkit's atoms, interned in one round trip when the display opens.
// Atoms belong to a server, so they are kept with its connection.
struct Atoms {
  Atom wmProtocols, wmDeleteWindow, wmTakeFocus, wmChangeState, wmState, timestamp, targets,
      selectionString, clipboard, incr, utf8String, netWmName, netWmIcon, netWmIconName, netWmPid,
      netWmState, netWmStateAbove, netWmStateHidden, netWmStateFullscreen, netWmMoveResize,
      netActiveWindow, netCurrentDesktop, netSupportingWmCheck, netSupported, netWorkarea,
      motifWmHints, mitPriorityColors, motifWmInfo, zelDesktopUid, netWmWindowType,
      netWmWindowTypeNormal, netWmWindowTypeDock;
};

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
  const Atoms& atoms() const { return atoms_; }
  // The atom's name, asked of the server once; "" for an unknown atom.
  const char* atomName(Atom atom);

  // Windows enter and leave the table as they are created and destroyed.
  void addWindow(TXWindow* w);
  void removeWindow(TXWindow* w);
  TXWindow* findWindow(Window w) const;
  // Which window owns a selection; null when none of ours.
  TXWindow* selectionOwner(Atom selection) const;
  void setSelectionOwner(Atom selection, TXWindow* w);

  // The time of the last change of cut buffer 0; 0 before one was seen.
  Time cutBufferTime() const { return cutBufferTime_; }
  void setCutBufferTime(Time t) { cutBufferTime_ = t; }
  // The pointer mapping (at most 8 buttons), re-read when it changes.
  const std::vector<unsigned char>& pointerMapping() const { return pointerMapping_; }
  // Whether one of the process's windows has the input focus.
  bool appHasFocus() const { return appHasFocus_; }

  // The window whose property appends give the server time; made on first use.
  TXWindow& timeWindow();

  static plat::BoolParameter& debugEventsParam();  // "_DebugEvents"
  static plat::BoolParameter& xsyncParam();        // "xsync"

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
  void readPointerMapping();

  io::FdManager& manager_;
  Display* dpy_ = nullptr;
  Window root_ = 0;
  std::vector<TXEventHandler*> globalHandlers_;
  std::map<TXEventHandler*, long> rootHandlers_;
  Atoms atoms_{};
  std::map<Atom, std::string> atomNames_;
  std::map<Window, TXWindow*> windows_;        // not owned
  std::map<Atom, TXWindow*> selectionOwners_;  // not owned
  Time cutBufferTime_ = 0;
  std::vector<unsigned char> pointerMapping_;
  bool appHasFocus_ = false;
  std::unique_ptr<CutBufferEventHandler> cutBuffer_;
  std::unique_ptr<TXWindow> timeWindow_;
};

}  // namespace tx
