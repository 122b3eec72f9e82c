#pragma once

// Finds the X server of the physical console: it connects to every X socket,
// asks the kernel which process answered and examines that process under
// /proc. It gives the display name, the authorisation file, the owner and
// the session's environment, and tells its owner when the console's X
// server changes. A machine without X servers or virtual terminals simply
// reports that none was found.

#include <sys/types.h>

#include <map>
#include <string>

#include "kxutil/ProcessInfo.h"
#include "os/VtMonitor.h"
#include "plat/Timer.h"

namespace kxutil {

class ConsoleDisplay : public plat::Timer::Callback, private os::VtMonitor::Callback {
 public:
  class Callback {
   public:
    virtual ~Callback();
    // found: an X server is on the console now.
    virtual void consoleDisplayChanged(bool found) = 0;
  };

  // Where the system's files are; tests point them at their own trees.
  struct Paths {
    std::string x11Dir;  // the X sockets
    std::string proc;    // the process tree
    std::string dev;     // the terminals' devices
    // /tmp/.X11-unix, /proc and /dev (the first two under os::systemPath).
    static Paths system();
  };

  // callback: not owned; outlives this.
  ConsoleDisplay(int pollMs, Callback* callback, Paths paths = Paths::system(),
                 os::VtMonitor::Source vtSource = os::VtMonitor::Source::system());
  ~ConsoleDisplay() override;

  // on: searches at once and reports the first result even if nothing
  // changed; off: stops searching.
  void start(bool on);

  // The X server's effective ids; false when none is known.
  bool getXServerOwner(uid_t& uid, gid_t& gid) const;
  // DISPLAY, and XAUTHORITY when there is an authorisation file; withDm adds
  // the display manager's session variables (and a LANG of the server's
  // ~/.pam_environment when they have none).
  void sessionEnv(std::map<std::string, std::string>& env, bool withDm);

  const std::string& displayName() const { return display_; }
  const std::string& authFile() const { return authFile_; }
  // The authorisation file's bytes in a sealed memory file (close-on-exec)
  // to hand to a program in place of the path; read with readAuthFileAs as
  // the X server's owner. -1 when there is none or it fails that check.
  int authFileCopy() const;
  pid_t xServerPid() const { return pid_; }
  int activeVt() const { return vtMonitor_.activeVt(); }

  // One search; whether an X server was found.
  bool search();

 protected:
  bool handleTimeout(plat::Timer* timer) override;

 private:
  void activeVtChanged(int vt) override;
  // Whether the process may be the console's X server; sets auth.
  bool checkCandidate(ProcessInfo& info, int vt, std::string& auth);
  void addDmVars(std::map<std::string, std::string>& env);
  void setStatus(const std::string& status);

  Callback* callback_;  // not owned
  Paths paths_;
  int pollMs_;
  bool force_ = false;
  plat::Timer timer_;
  os::VtMonitor vtMonitor_;
  pid_t pid_ = -1;
  ProcessInfo xServer_;  // valid while pid_ is set
  std::string lastStatus_;
  std::string authFile_;
  std::string display_;
};

// The bytes of the file at path, opened with the file-system ids uid and
// gid (of this thread only) without following a link; false, with bytes
// empty, unless the descriptor is a plain file of uid of at most 64 KiB. Where a root process reads
// a file of a user's choice.
bool readAuthFileAs(const std::string& path, uid_t uid, gid_t gid, std::string& bytes);

// The display number of a display name ([host]:number[.screen]); -1 when
// it has none.
int parseDisplayNumber(const std::string& name);

}  // namespace kxutil
