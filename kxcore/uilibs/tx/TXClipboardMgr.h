#pragma once

// When to look at the desktop's clipboard: at every selection change XFIXES
// reports, and every poll interval (at least every 2000 ms without XFIXES),
// while monitoring is enabled.

#include <memory>

#include "plat/Timer.h"
#include "tx/TXClipboardWindow.h"
#include "tx/TXDisplayManager.h"

namespace tx {

class TXClipboardMgr : private plat::Timer::Callback, private TXEventHandler {
 public:
  // dm and callback: not owned; outlive this. pollMs 0: no polling.
  TXClipboardMgr(TXDisplayManager& dm, TXClipboardWindow::Callback* callback, int pollMs);
  ~TXClipboardMgr() override;

  void enable(bool on);
  bool enabled() const { return enabled_; }
  TXClipboardWindow& window() { return *window_; }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  bool handleEvent(XEvent* ev) override;

  TXDisplayManager& dm_;
  std::unique_ptr<TXClipboardWindow> window_;
  plat::Timer pollTimer_;
  int fixesEventBase_ = 0;
  int pollMs_;
  bool fixes_ = false;
  bool enabled_ = false;
};

}  // namespace tx
