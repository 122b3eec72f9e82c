#pragma once

// Which user owns the desktop, for an agent that runs as root. Where the
// service has named the X server's owner, that owner decides: the desktop
// user is the owner once a window of the owner's shows the session (or the
// property below names the owner), and no other user is ever reported.
// Where the owner is unknown (an X server run by root), the user whose
// processes own most of the ordinary top-level windows, or the one the
// root property ZEL_DESKTOP_UID names where the session agrees.
// Properties are anyone's to write, so neither is taken on its word: a uid
// counts only when it owns a process that the X server itself reports as
// one of its connected local clients (X-Resource client ids, from the
// connection's peer credentials), asked again after the process's owner
// was read; a process that started after the monitor first saw its client
// connected holds a reused pid and counts for nobody. A window counts for
// the client that created it, whatever its _NET_WM_PID says. uid 0 is
// never reported.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <map>
#include <utility>
#include <optional>
#include <string>

#include "plat/Timer.h"
#include "tx/TXDisplayManager.h"
#include "tx/TXUtil.h"

namespace tx {

class DesktopUidMonitor : public plat::Timer::Callback,
                          public EnumWindowsCallback,
                          public TXEventHandler {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // uid -1: no desktop user found.
    virtual void desktopUidChanged(int uid) = 0;
  };

  // dm and callback: not owned; outlive this. The first check runs at the
  // next turn of the loop.
  DesktopUidMonitor(TXDisplayManager& dm, Callback* callback);
  ~DesktopUidMonitor() override;
  DesktopUidMonitor(const DesktopUidMonitor&) = delete;
  DesktopUidMonitor& operator=(const DesktopUidMonitor&) = delete;

  // The XAUTHORITY the desktop user's window owners agree on; none when
  // they disagree, or when the uid came from the property.
  const std::optional<std::string>& xauthority() const { return xauthority_; }

  // The desktop user as the display shows it now; -1 when none.
  int findUid();

  // The X server's owner (whose authorisation file the session uses), as
  // the service found it; 0 or below: unknown.
  // A change makes the monitor look again.
  void setAuthOwner(int uid);

  bool handleTimeout(plat::Timer* timer) override;
  bool windowFound(Window window) override;
  bool handleEvent(XEvent* ev) override;

 private:
  // The pid of every connected local client, by its resource-id base;
  // false when the X server cannot tell (no X-Resource 1.2).
  bool readClientPids();
  // The property's uid; -1 when absent or of another shape.
  long claimedUid();
  // Whether the claimed uid is to be believed; else logs why not.
  bool claimBelieved(long uid, int fromWindows);
  // The owner of each client's pid (clients by pid, with a resource-id
  // base), kept only where the X server still lists the client after the
  // read and the owner read again is the same.
  std::map<pid_t, long> confirmedUids(const std::map<pid_t, XID>& clients);
  int uidFromWindows();
  void trigger();

  TXDisplayManager& dm_;
  Callback* callback_;  // not owned
  plat::Timer timer_;
  std::map<pid_t, XID> pids_;  // owners of the windows counted by the walk, with a client
  int authOwner_ = -1;
  int countdown_ = 0;
  int lastUid_ = -1;
  std::optional<std::string> xauthority_;

  int xresOpcode_ = -1;              // -1: X-Resource 1.2 missing
  std::map<XID, pid_t> clientPids_;  // by resource-id base; read at each check
  // For each client, its pid and the boot-clock tick at which it was first
  // seen with that pid; the connection is no later than that.
  std::map<XID, std::pair<pid_t, long long>> firstSeen_;
  Atom session_[4] = {};             // root properties that a session sets as it starts
};

}  // namespace tx
