#pragma once

// Follows where the top-level windows are, so that the area a window
// uncovers when it moves can be counted as changed (DAMAGE reports what is
// drawn, and on some servers not what a move exposes).

#include <X11/Xlib.h>

#include <map>

#include "rfb/Rect.h"
#include "tx/TXDisplayManager.h"
#include "tx/TXUtil.h"

namespace tx {

class WindowPosTracker : public TXEventHandler, private EnumWindowsCallback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // Rectangles in root coordinates with the border; oldRect is empty for
    // a window not known before.
    virtual void windowMoved(Window window, const rfb::Rect& oldRect, const rfb::Rect& newRect) = 0;
  };

  // dm, callback: not owned; outlive the tracker.
  WindowPosTracker(TXDisplayManager& dm, Callback* callback);
  ~WindowPosTracker() override;

  void start();
  void stop();
  bool isStarted() const { return started_; }

  bool handleEvent(XEvent* ev) override;

 private:
  bool windowFound(Window window) override;
  // False when the window is gone.
  bool windowRect(Window window, rfb::Rect* r);

  TXDisplayManager& dm_;
  Callback* callback_;
  bool started_ = false;
  std::map<Window, rfb::Rect> windows_;
};

}  // namespace tx
