#pragma once

// Reads the desktop's clipboard: a check asks the owners of PRIMARY and
// CLIPBOARD when they took their selections, takes the newest (or cut
// buffer 0 when that changed later), and asks it for its text. A check
// that gets no final answer ends after 5000 ms.

#include <X11/Xlib.h>
#include <stdint.h>

#include "plat/Timer.h"
#include "tx/TXWindow.h"

namespace plat {
class BoolParameter;
}

namespace tx {

class TXClipboardWindow : public TXWindow, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    // Whether PRIMARY counts as well as CLIPBOARD.
    virtual bool sendPrimary() = 0;
    // New text (UTF-8, NUL-terminated after length). suppressed: the result
    // of the first check, which only records what was there already.
    virtual void selectionData(uint32_t length, const char* text, bool suppressed) = 0;
    virtual void checkDone(bool /*unchanged*/, bool /*timedOut*/, bool /*suppressed*/) {}
    virtual ~Callback() = default;
  };

  // callback: not owned; outlives this. Runs the first check.
  TXClipboardWindow(TXDisplayManager& dm, Callback* callback);
  ~TXClipboardWindow() override;

  // selection None: the preferred one; time 0: ask the owners.
  // Raises plat::Exception for a selection other than PRIMARY or CLIPBOARD.
  void check(Atom selection = None, Time time = 0);
  bool checking() const { return checkTimer_.isRunning(); }

  static plat::BoolParameter& useCutBufferParam();  // "UseCutBuffer"

 private:
  void selectionReply(const XSelectionEvent& ev, const Property& value) override;
  bool handleTimeout(plat::Timer* timer) override;

  void ask(Atom selection, Atom target, Atom property, Time time);
  void timestampReply(const XSelectionEvent& ev, const Property& value);
  void afterClipboardTimestamp();
  void targetsReply(const XSelectionEvent& ev, const Property& value);
  void textReply(const XSelectionEvent& ev, const Property& value);
  void deliver(uint32_t length, const char* text);
  void endCheck(bool unchanged);
  Atom preferred();
  const char* name(Atom atom) { return displayManager().atomName(atom); }

  Callback* callback_;  // not owned
  plat::Timer checkTimer_;
  Time lastSelectionTime_ = 0;  // 0: none seen
  Atom chosen_ = None;          // the newest selection of this check
  bool timestampReceived_ = false;
  bool suppress_ = true;
  // The conversion this check waits for; other replies are stale.
  Atom pendingSelection_ = None, pendingTarget_ = None;
};

}  // namespace tx
