#pragma once

// Which virtual terminal is active on the console, and a watch that tells
// when it changes. Machines without virtual terminals (containers, remote
// consoles) read as VT 0, which is "none", and the watch then only polls.

#include <functional>
#include <string>

#include "io/FdHandler.h"
#include "plat/Timer.h"

namespace io {
class FdManager;
}

namespace os {

// The active console number from /dev/console (VT_GETSTATE); 0 when it
// cannot be read. The console stays open for the process once opened.
int getActiveVt();
// "vt%d" for a number above 0, else "".
std::string vtText(int vt);

class VtMonitor : public io::FdHandler, private plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void activeVtChanged(int vt) = 0;
  };

  // Where the monitor looks; tests point it at their own files.
  struct Source {
    // Whose exceptional condition tells of a change (sysfs).
    std::string activeFile;
    // Reads the active VT number; 0 for none.
    std::function<int()> readVt;
    // The system's own: /sys/class/tty/tty0/active and getActiveVt.
    static Source system();
  };

  // callback: not owned; outlives the monitor. pollMs: how often to read
  // the VT when the file cannot be watched.
  VtMonitor(Callback* callback, int pollMs, Source source = Source::system());
  ~VtMonitor() override;

  int activeVt() const { return activeVt_; }
  // Whether the monitor fell back to polling.
  bool polling() const { return timer_.isRunning(); }

  void readable() override;
  void fdManagerDestroyed() override { fdMgr_ = nullptr; }

 private:
  bool handleTimeout(plat::Timer* timer) override;
  void drain();
  void check();

  Callback* callback_;  // not owned
  Source source_;
  io::FdManager* fdMgr_ = nullptr;  // not owned; set while registered
  plat::Timer timer_;
  int pollMs_;
  int activeVt_ = 0;
};

}  // namespace os
