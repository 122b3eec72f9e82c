#pragma once

// Starts one child program with fork and execve. The caller describes the
// launch in Params and adds a plan of the child's descriptors; start turns
// the plan into a child and hears, through an error pipe, about a child
// that fails before or at exec, so that it raises a precise error instead
// of seeing a silent exit. Afterwards the record waits for the child, hands
// it to the background reaper or to an os::ProcessMonitor, or forgets it
// (double-forked children).

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/PidCleanup.h"
#include "os/ProcessMonitor.h"
#include "plat/NonCopyable.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace io {
class Io;
}
namespace rdr {
class FdInStream;
}

namespace os {

class LaunchProcess : plat::NonCopyable {
 public:
  struct Params {
    // The program's absolute path first (or a name with searchPath), then
    // its arguments; empty: the child only runs the hook.
    plat::StringList args;
    // 0 attached: destruction waits for the child; 1 the child goes to the
    // reaper when the record dies; 2 double-forked, never waited for.
    unsigned detachLevel = 0;
    // When not root, run through an elevation program.
    bool elevate = false;
    // Names the launch in the elevation window's title; may be null.
    plat::String title;
    // Arguments after the launch-pipe argument (launch pipes only).
    plat::StringList extraArgs;
    // Not 0: run as this user through "-setuidhelper"; the caller must be
    // root.
    uid_t uid = 0;
    // The "-setuidhelper" program is the running program itself, else the
    // launched one.
    bool useOwnExeAsHelper = true;
    // Set for the child; wins over an inherited variable.
    std::map<std::string, std::string> env;
    // Inherited variables that are not passed.
    plat::StringList unsetEnv;
    // Nothing is inherited; only env is passed.
    bool clearEnv = false;
    // 0 or more: the child closes every descriptor from this one up.
    int closeFrom = -1;
    // The child's descriptor (key) as a copy of the caller's (value), which
    // stays the caller's.
    std::map<int, int> childFds;
    // Child descriptors of the launch socket (launch pipes only).
    std::vector<int> socketFds{0, 1};
    // The socket's child number is not appended to args (launch pipes only).
    bool noFdArg = false;
    // args[0] is looked up through PATH and replaced by the path found.
    bool searchPath = false;
  };

  // Runs in the child with the plan in place, before exec; reports a
  // failure with childFatal on errorFd.
  class ChildHook {
   public:
    virtual void inChild(LaunchProcess& launch, int errorFd) = 0;
    virtual ~ChildHook();
  };

  explicit LaunchProcess(const Params& params);
  // Level 1: the child goes to the reaper; level 0: waits for it.
  ~LaunchProcess();

  // Starts the child; true when started. Raises plat::SystemException for
  // a child that failed before or at exec ("dup2", "fcntl", "fork",
  // "execve(<path>)" with the child's error number), for a program not found
  // with searchPath, and "fork"; elevation failures propagate.
  bool start();

  // timeoutMs below 0 blocks, 0 polls, above 0 waits at most that long;
  // true when the child exited, with status its exit code (minus the signal
  // number for a killed child, -1 for any other status). Raises
  // "LaunchProcess: process detached or not started".
  bool wait(int* status, int timeoutMs);

  // Raises the detach level (lowering it stops the process); 2 hands a
  // started child to the reaper.
  void setDetach(unsigned level);
  // A monitor that owns the child from now on; the record forgets it.
  // Raises "LaunchProcess: process detached or not started".
  std::unique_ptr<ProcessMonitor> monitor(ProcessMonitor::Callback* callback);

  // Plan entries: the child's descriptor childFd becomes a copy of the
  // parent's parentFd, which the record owns until the fork.
  void setChildFd(int childFd, int parentFd);
  // A file opened (mode 0600) for the child's descriptor.
  void redirectFile(bool forReading, int childFd, const char* path, bool append);
  // The child's descriptor to becomes a copy of its descriptor from, which
  // must be planned already.
  void redirectDup2(int from, int to);
  // Child descriptors 1 and 2 to the file.
  void redirectOutputToFile(const char* path, bool append);
  // A one-way pipe; returns the parent's end (owned by the caller), which
  // writes when parentWrites. childFd below 0: the child's end keeps its
  // own number, returned through childFd.
  int addPipe(bool parentWrites, int& childFd);
  // A unix stream socket pair, numbered as addPipe.
  int addSocketPair(int& childFd);
  // One socket pair whose child end is each of childFds; the parent's end
  // (owned by the caller), or -1 for an empty list.
  int addSocketForFds(const std::vector<int>& childFds);
  // addSocketForFds and start; the parent's end as a connection the caller
  // owns (shutdown releases it).
  io::Io* startWithSocket(const std::vector<int>& childFds);
  // Child 2 to /dev/null, child 1 into a pipe; starts; the parent's
  // non-blocking read end.
  std::unique_ptr<rdr::FdInStream> startCapturingOutput();
  // The child's whole standard output; each read and the final wait take
  // at most timeoutMs. Raises plat::TimedOut "Timed out waiting for process
  // to exit".
  plat::String runAndCapture(int* status, int timeoutMs);

  // hook: not owned; outlives start.
  void setChildHook(ChildHook* hook) { childHook_ = hook; }

  const Params& params() const { return cfg; }
  pid_t getPid() const { return pid_.pid(); }

 private:
  // The parent's copies of the plan's descriptors.
  void closeChildEnds();
  // Reads the child's error report; raises it as a SystemException.
  void readChildError(int fd);
  [[noreturn]] void runChild(int errorFd);

  Params cfg;
  ChildHook* childHook_ = nullptr;  // not owned
  std::map<int, int> childDup_;     // child number -> parent descriptor (owned until fork)
  std::vector<int> closeInChild_;   // parent ends of pipes and pairs, sorted
  PidCleanup pid_;
  bool used_ = false;

  // Built before the fork: the child allocates nothing.
  struct ChildPlan;
  std::unique_ptr<ChildPlan> plan_;
};

// Runs the program (looked up through PATH) with the caller's standard
// output and waits for it; its exit code.
int runCommand(const plat::StringList& args);

// Starts the program double-forked with a pipe on its descriptor 0; the
// parent's write end (owned by the caller).
int launchDetachedWithInput(const plat::StringList& args);

// Forks twice: false in the calling process (after the middle process
// exited), true in the detached grandchild. errorFd (or -1): where a failed
// second fork is reported.
bool daemonFork(int errorFd);

// In a child: writes the error report (error number, step name) to errorFd
// in one write and exits with status 1 at once.
[[noreturn]] void childFatal(int errorFd, int err, const char* step);

}  // namespace os
