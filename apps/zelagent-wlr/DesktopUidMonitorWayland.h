#pragma once

// Which user owns the Wayland desktop, for an agent run as root: the owner
// of the session's runtime directory, named by the number ending its path
// (/run/user/1000 is user 1000's), checked every 2000 ms. The environment
// the agent took over from the session is the session user's to write, so
// the number counts only when the Wayland socket really belongs to that
// user.

#include "plat/Timer.h"

namespace wlr {

class DesktopUidMonitorWayland : public plat::Timer::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // uid -1: no desktop user found.
    virtual void desktopUidChanged(int uid) = 0;
  };

  // callback: not owned; outlives this. The first check runs after 2000 ms.
  explicit DesktopUidMonitorWayland(Callback* callback);
  ~DesktopUidMonitorWayland() override;
  DesktopUidMonitorWayland(const DesktopUidMonitorWayland&) = delete;
  DesktopUidMonitorWayland& operator=(const DesktopUidMonitorWayland&) = delete;

  // One check now, reporting a change.
  void check();
  // The user that XDG_RUNTIME_DIR and WAYLAND_DISPLAY show now; -1 when
  // none.
  static int findUid();

  int lastUid() const { return lastUid_; }
  const plat::Timer& timer() const { return timer_; }

  static constexpr int kIntervalMs = 2000;

 private:
  bool handleTimeout(plat::Timer* timer) override;

  Callback* callback_;  // not owned
  plat::Timer timer_;
  int lastUid_ = -1;
};

}  // namespace wlr
