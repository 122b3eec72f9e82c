/*
 * Runs a child program in stages: descriptors are collected in childDup_, start turns arguments,
 * environment and descriptors into a ChildPlan, and after the fork runChild applies that plan and
 * execs. The parent meanwhile blocks on an error pipe: a report written by childFatal becomes an
 * exception, while end of stream without data means that the exec went through or a child without
 * a program exited. At detach levels 0 and 1 the pid is kept in pid_ for wait, setDetach, monitor
 * and the destructor; a double-forked child leaves none. Redirections must be planned before
 * start, which works once per object.
 */
#include "os/LaunchProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "io/FdIo.h"
#include "io/OwnedFd.h"
#include "io/SocketUtil.h"
#include "os/ElevateProg.h"
#include "os/PidManager.h"
#include "os/ProgramFiles.h"
#include "os/ProgramPaths.h"
#include "os/SignalHandler.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "rdr/Exception.h"
#include "rdr/FdInStream.h"
#include "rdr/MemOutStream.h"

extern char** environ;

namespace os {

namespace {

plat::LogSrc vlog("LaunchProcess");

using plat::isAbsolutePath;

// The step name of a failed exec, at most 127 bytes as the report allows.
constexpr int kMaxStepName = 128;

}  // namespace

// Everything the child needs, prepared in the parent: between fork and exec
// the child makes system calls only.
struct LaunchProcess::ChildPlan {
  // argv and envp end with a null pointer and point into cfg.args and envText, so neither may
  // change once the pointers are taken.
  std::vector<char*> argv;
  std::vector<std::string> envText;
  std::vector<char*> envp;
  std::vector<int> closeList;
  std::vector<std::pair<int, int>> pairs;  // (child number, parent descriptor)
  // The largest descriptor number in use by the plan; runChild looks for spare numbers above it.
  int highest = 2;
  int errorFd = -1;
  char execStep[kMaxStepName] = "";
  SignalHandler::SignalBlock block;
};

LaunchProcess::ChildHook::~ChildHook() = default;

LaunchProcess::LaunchProcess(const Params& params) : cfg(params) {
  for (const auto& [childFd, parentFd] : cfg.childFds) {
    int copy = fcntl(parentFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      // The destructor does not run when a constructor throws, so the copies made so far are
      // closed here.
      closeChildEnds();
      throw plat::SystemException("dup", errno);
    }
    setChildFd(childFd, copy);
  }
}

LaunchProcess::~LaunchProcess() {
  if (cfg.detachLevel == 1 && pid_.hasPid()) PidManager::add(pid_.release());
  closeChildEnds();
  // pid_ waits for a child it still holds: an attached one.
}

// Closes only the child's ends. The numbers in closeInChild_ are the parent's ends, which belong
// to the caller, so they are just forgotten.
void LaunchProcess::closeChildEnds() {
  for (auto& entry : childDup_)
    close(entry.second);
  childDup_.clear();
  closeInChild_.clear();
}

void LaunchProcess::setChildFd(int childFd, int parentFd) {
  auto it = childDup_.find(childFd);
  if (it != childDup_.end()) {
    // Planning the same descriptor again must not close it, since it is about to be stored once
    // more.
    if (it->second != parentFd) close(it->second);
    it->second = parentFd;
    return;
  }
  childDup_[childFd] = parentFd;
}

void LaunchProcess::redirectFile(bool forReading, int childFd, const char* path, bool append) {
  int flags = forReading ? O_RDONLY : (O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
  setChildFd(childFd, plat::fileOpenFd(path, flags, 0600));
}

void LaunchProcess::redirectDup2(int from, int to) {
  auto i = childDup_.find(from);
  if (!(i != childDup_.end())) {
    plat::AssertionFail a("i != childDup.end()", __FILE__, __LINE__);
    a.appendDetailf("redirectDup2: fd %d not redirected", from);
    plat::fatalAssertion(a);
  }
  // The copy is made now, so planning something else for "from" later does not change "to".
  int copy = fcntl(i->second, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw plat::SystemException("dup", errno);
  setChildFd(to, copy);
}

// The file is opened once and then duplicated, so both outputs share one file offset and do not
// overwrite each other, as two separate opens with truncation would.
void LaunchProcess::redirectOutputToFile(const char* path, bool append) {
  redirectFile(false, 1, path, append);
  redirectDup2(1, 2);
}

// For example, a pipe {5, 6} with parentWrites gives the parent 6 and the child 5; with childFd -1
// the plan entry is 5 to 5 and childFd becomes 5. The parent's end is listed for closing in the
// child: a child that kept the write end of its own input pipe would never see end of input.
int LaunchProcess::addPipe(bool parentWrites, int& childFd) {
  int fds[2];
  makePipe(fds);
  int parentEnd = parentWrites ? fds[1] : fds[0];
  int childEnd = parentWrites ? fds[0] : fds[1];
  if (childFd < 0) childFd = childEnd;
  setChildFd(childFd, childEnd);
  closeInChild_.push_back(parentEnd);
  return parentEnd;
}

int LaunchProcess::addSocketPair(int& childFd) {
  int fds[2];
  makeSocketPair(fds);
  if (childFd < 0) childFd = fds[1];
  setChildFd(childFd, fds[1]);
  closeInChild_.push_back(fds[0]);
  return fds[0];
}

// For {0, 1} a socket pair is planned on 0 and its child end duplicated onto 1, so the child reads
// and writes the same socket.
int LaunchProcess::addSocketForFds(const std::vector<int>& childFds) {
  if (childFds.empty()) return -1;
  int first = childFds[0];
  int parentEnd = addSocketPair(first);
  for (size_t i = 1; i < childFds.size(); i++)
    redirectDup2(first, childFds[i]);
  return parentEnd;
}

io::Io* LaunchProcess::startWithSocket(const std::vector<int>& childFds) {
  // Holds the parent's end until start has succeeded, so that an exception from it does not leak
  // the descriptor.
  io::OwnedFd fd(addSocketForFds(childFds));
  start();
  return new io::FdIo(fd.release(), true);
}

std::unique_ptr<rdr::FdInStream> LaunchProcess::startCapturingOutput() {
  redirectFile(false, 2, "/dev/null", false);
  int childFd = 1;
  int readEnd = addPipe(false, childFd);
  auto in = std::make_unique<rdr::FdInStreamOwn>(readEnd);
  setBlocking(readEnd, false);
  start();
  return in;
}

// Reads to end of stream before waiting. The other order could block for good, with the child
// stuck writing to a full pipe that nobody empties. The end comes only when no process holds the
// write end, including programs the child started itself.
plat::String LaunchProcess::runAndCapture(int* status, int timeoutMs) {
  std::unique_ptr<rdr::FdInStream> in = startCapturingOutput();
  in->setTimeout(timeoutMs);
  rdr::MemOutStream out;
  for (;;) {
    try {
      in->check(true, 1);
    } catch (rdr::EndOfStream&) {
      break;
    } catch (rdr::EndOfMsg&) {
      break;
    }
    int n = in->nUnread();
    out.writeBytes(in->getPtr(), n);
    in->skip(n);
  }
  if (!wait(status, timeoutMs)) throw plat::TimedOut("Timed out waiting for process to exit");
  plat::DString text = out.takeString();
  return plat::String::adopt(text.release());
}

bool LaunchProcess::start() {
  bool& used = used_;
  PLAT_ASSERT(!used);
  if (!cfg.args.empty()) {
    if (cfg.searchPath) {
      plat::String found = findExecutable(cfg.args[0], true);
      if (found.isNull()) {
        throw plat::SystemExceptionFmt("%s does not exist or is not executable", ENOENT,
                                       cfg.args[0].str());
      }
      if (strcmp(found.str(), cfg.args[0].str()) != 0) cfg.args[0] = found;
    }
    PLAT_ASSERT(isAbsolutePath(cfg.args[0]));
  }
  // Set only after the lookup, so a program that was not found does not use up the object.
  used = true;
  if (cfg.elevate && geteuid() != 0) getElevateProg(cfg.args, cfg.title);
  // Puts the helper in front: {"/bin/x", "-a"} with uid 1000 becomes {helper, "-setuidhelper",
  // "1000", "/bin/x", "-a"}. This needs effective root, where the elevation step above does
  // nothing, so the two prefixes are never combined.
  if (cfg.uid != 0) {
    PLAT_ASSERT(getuid() == 0 && geteuid() == 0);
    plat::String helper = cfg.useOwnExeAsHelper
                              ? findProgram(nullptr, true, false)
                              : plat::String(cfg.args.empty() ? nullptr : cfg.args[0].get());
    char uidText[16];
    snprintf(uidText, sizeof(uidText), "%u", static_cast<unsigned>(cfg.uid));
    plat::StringList helperArgs;
    helperArgs.push_back(helper);
    helperArgs.add("-setuidhelper");
    helperArgs.add(uidText);
    cfg.args.insert(cfg.args.begin(), helperArgs.begin(), helperArgs.end());
  }

  if (vlog.admits(100)) {
    plat::DString line;
    for (const plat::String& arg : cfg.args)
      plat::appendQuotedArg(line, arg.str());
    vlog.debug("Launching %s", cfg.args.empty() ? "(fork)" : line.str());
  }

  plan_ = std::make_unique<ChildPlan>();
  ChildPlan& plan = *plan_;
  // A null entry would end argv early, so an argument without a buffer is passed as an empty
  // string.
  for (plat::String& arg : cfg.args)
    plan.argv.push_back(arg.buf() ? arg.buf() : const_cast<char*>(""));
  plan.argv.push_back(nullptr);

  std::map<std::string, std::string> env = cfg.env;
  if (!cfg.clearEnv && environ) {
    for (char** e = environ; *e; e++) {
      const char* eq = strchr(*e, '=');
      if (!eq) continue;
      std::string name(*e, eq - *e);
      // A name already present is skipped, so cfg.env wins, and of duplicate inherited names the
      // first one counts. An entry is split at its first '=': "A=b=c" gives A the value "b=c".
      if (env.count(name) || cfg.unsetEnv.contains(name.c_str())) continue;
      env[name] = eq + 1;
    }
  }
  for (const auto& entry : env)
    plan.envText.push_back(entry.first + "=" + entry.second);
  // A separate loop, because growing envText can move its strings and leave earlier pointers
  // dangling.
  for (std::string& text : plan.envText)
    plan.envp.push_back(text.data());
  plan.envp.push_back(nullptr);

  // Only 0 and 1 get a default. An unplanned 2 stays the parent's own, unless closeFrom covers it.
  if (!childDup_.count(0)) setChildFd(0, plat::fileOpenFd("/dev/null", O_RDONLY));
  if (!childDup_.count(1))
    setChildFd(1, plat::fileOpenFd("/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600));

  // The error pipe. Its child end stays out of the plan and away from every
  // planned number, so nothing in the child overwrites or closes it: only a
  // successful exec does (close-on-exec).
  int errorPipe[2];
  makePipe(errorPipe);
  int errorRead = errorPipe[0];
  int errorWrite = errorPipe[1];
  int highestTarget = childDup_.empty() ? 0 : childDup_.rbegin()->first;
  // If the write end is 9 and the plan also has a target 9, the dup2 in the child would overwrite
  // the error pipe. It is moved above the highest target, here to 10 or more.
  if (childDup_.count(errorWrite)) {
    int moved = fcntl(errorWrite, F_DUPFD_CLOEXEC, highestTarget + 1);
    if (moved < 0) {
      int err = errno;
      close(errorRead);
      close(errorWrite);
      throw plat::SystemException("fcntl(F_DUPFD_CLOEXEC)", err);
    }
    close(errorWrite);
    errorWrite = moved;
  }
  plan.errorFd = errorWrite;

  plan.closeList = closeInChild_;
  plan.closeList.push_back(errorRead);
  for (const auto& entry : childDup_) {
    plan.pairs.emplace_back(entry.first, entry.second);
    plan.highest = std::max({plan.highest, entry.first, entry.second});
  }
  plan.highest = std::max(plan.highest, errorWrite);
  if (!cfg.args.empty()) {
    plat::strCatSafe(plan.execStep, sizeof(plan.execStep), "execve(");
    plat::strCatSafe(plan.execStep, sizeof(plan.execStep), cfg.args[0].str());
    plat::strCatSafe(plan.execStep, sizeof(plan.execStep), ")");
  }

  // No registered handler may run in the child before it resets them.
  SignalHandler::instance().blockSignals(plan.block);
  pid_t pid = -1;
  int forkErr = 0;
  if (cfg.detachLevel >= 2) {
    bool child;
    try {
      // Returns true only in the detached grandchild. A failed first fork throws here, while a
      // failed second one is reported through the error pipe. pid stays -1 in the parent, so pid_
      // is never set at this level.
      child = daemonFork(errorWrite);
    } catch (plat::SystemException& e) {
      child = false;
      // forkErr 0 means success below, so a missing error number is replaced by a nonzero one.
      forkErr = e.errorNumber() ? e.errorNumber() : EAGAIN;
    }
    if (child) runChild(errorWrite);
  } else {
    pid = fork();
    if (pid == 0) runChild(errorWrite);
    if (pid < 0) forkErr = errno;
  }
  if (pid > 0) pid_.set(pid, cfg.args.empty() ? "<forked>" : cfg.args[0].str());

  // Parent.
  closeChildEnds();
  // Must come before the read: while the parent holds a write end itself, end of stream never
  // arrives.
  close(errorWrite);
  // The error is kept rather than thrown at once, so that the pipe is closed, the signal mask
  // restored and the plan freed first.
  std::optional<plat::SystemException> childError;
  if (!forkErr) {
    try {
      readChildError(errorRead);
    } catch (plat::SystemException& e) {
      childError = e;
    }
  }
  close(errorRead);
  plan.block.restore();
  plan_.reset();
  if (forkErr) throw plat::SystemException("fork", forkErr);
  if (childError) throw *childError;
  return true;
}

// Blocks until the child execs, exits or sends a full-sized report, so start also waits for a
// child hook to finish.
void LaunchProcess::readChildError(int fd) {
  unsigned char report[5 + 255];
  int got = 0;
  for (;;) {
    ssize_t n = read(fd, report + got, sizeof(report) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
    if (got == static_cast<int>(sizeof(report))) break;
  }
  // End of stream at once: the exec closed the child's end.
  if (got == 0) return;
  // The length byte is looked at only once the five header bytes have arrived.
  if (got < 5 || got < 5 + report[4]) {
    vlog.error("%s", "Incomplete error report from child");
    return;
  }
  int err = (report[0] << 24) | (report[1] << 16) | (report[2] << 8) | report[3];
  char step[256];
  memcpy(step, report + 5, report[4]);
  step[report[4]] = '\0';
  throw plat::SystemException(step, err);
}

// Runs in the forked child and never returns: it ends in execve, _exit or childFatal.
void LaunchProcess::runChild(int errorFd) {
  ChildPlan& plan = *plan_;
  // Handlers are reset before the mask is restored; otherwise a signal arriving then would run the
  // parent's handler in the child.
  plan.block.resetToDefault();
  plan.block.restore();
  for (int fd : plan.closeList)
    close(fd);
  // A source that is another pair's target is moved out of the way first.
  int spare = plan.highest + 1;
  // Take the pairs 0 from 5 and 5 from 7, with highest 8. Filling 5 first would lose the source of
  // 0, so 5 is copied to 9 and the pair becomes 0 from 9. After this loop the copies can be made
  // in any order.
  for (auto& pair : plan.pairs) {
    for (const auto& other : plan.pairs) {
      if (&other == &pair || other.first == other.second || other.first != pair.second) continue;
      struct stat st;
      // Skips numbers that are already open, as dup2 would silently close them.
      while (fstat(spare, &st) == 0)
        spare++;
      if (!tryDup2Cloexec(pair.second, spare)) childFatal(errorFd, errno, "dup2");
      pair.second = spare++;
      break;
    }
  }
  for (const auto& pair : plan.pairs) {
    if (pair.first != pair.second && !tryDup2Cloexec(pair.second, pair.first))
      childFatal(errorFd, errno, "dup2");
  }
  // Sources are closed only after all the copies are made. Targets then lose close-on-exec,
  // including those that already had the right number and needed no dup2.
  for (const auto& pair : plan.pairs) {
    if (pair.first != pair.second) close(pair.second);
    if (!trySetInheritable(pair.first, true)) childFatal(errorFd, errno, "fcntl");
  }
  if (cfg.closeFrom >= 0) {
    // The error pipe is spared: an exec failure is still reported, and exec
    // closes it anyway.
    if (errorFd >= cfg.closeFrom) {
      for (int fd = cfg.closeFrom; fd < errorFd; fd++)
        close(fd);
      os::closeFrom(errorFd + 1);
    } else {
      os::closeFrom(cfg.closeFrom);
    }
  }
  if (childHook_) {
    // Nothing may unwind into the parent's code from here.
    try {
      childHook_->inChild(*this, errorFd);
    } catch (plat::SystemException& e) {
      childFatal(errorFd, e.errorNumber(), e.message());
    } catch (...) {
      childFatal(errorFd, 0, "child hook");
    }
  }
  // Only the terminating null is there, so no program was given and the hook was the whole job.
  // _exit skips the exit handlers and stdio buffers copied from the parent, and closing the error
  // pipe tells the parent that all went well.
  if (plan.argv.size() <= 1) _exit(0);
  prepareExec(true);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  // Reached only when execve failed, as it does not return otherwise.
  childFatal(errorFd, errno, plan.execStep);
}

// On a timeout status is left untouched.
bool LaunchProcess::wait(int* status, int timeoutMs) {
  if (!pid_.hasPid()) throw plat::Exception("LaunchProcess: process detached or not started");
  int st = 0;
  if (!pid_.wait(&st, timeoutMs)) return false;
  if (status) *status = exitCodeOf(st);
  return true;
}

// Before start, level 2 selects the double fork; afterwards it only passes the pid on, and wait
// and monitor then raise.
void LaunchProcess::setDetach(unsigned dl) {
  if (!(dl >= cfg.detachLevel))
    plat::fatalAssertion(plat::AssertionFail("dl >= cfg.dl", __FILE__, __LINE__));
  cfg.detachLevel = dl;
  if (dl >= 2 && pid_.hasPid()) PidManager::add(pid_.release());
}

std::unique_ptr<ProcessMonitor> LaunchProcess::monitor(ProcessMonitor::Callback* callback) {
  if (!pid_.hasPid()) throw plat::Exception("LaunchProcess: process detached or not started");
  cfg.detachLevel = 2;
  // Copied before the pid is released, so the name does not depend on what pid_ keeps afterwards.
  plat::String name(pid_.name() ? pid_.name() : "<forked>");
  return std::make_unique<ProcessMonitor>(pid_.release(), callback, name.str());
}

int runCommand(const plat::StringList& args) {
  LaunchProcess::Params params;
  params.args = args;
  params.searchPath = true;
  LaunchProcess launch(params);
  // The record closes what it is given, so it gets a duplicate and the caller's own output stays
  // open. The child's input is /dev/null.
  launch.setChildFd(1, dupCloexec(1));
  launch.start();
  int status = -1;
  launch.wait(&status, -1);
  return status;
}

// Does no PATH lookup, so args[0] must be an absolute path or the assertion in start stops the
// process.
int launchDetachedWithInput(const plat::StringList& args) {
  LaunchProcess::Params params;
  params.args = args;
  params.detachLevel = 2;
  LaunchProcess launch(params);
  int childFd = 0;
  io::OwnedFd writeEnd(launch.addPipe(true, childFd));
  launch.start();
  return writeEnd.release();
}

// Layout: the error number in four bytes, high byte first, then the length of the step and its
// text, cut at 255. Error 2 in "dup2" is sent as 0 0 0 2 4 followed by the four letters, nine
// bytes in all. Nothing is allocated, as this runs after a fork.
void childFatal(int errorFd, int err, const char* step) {
  unsigned char report[5 + 255];
  size_t len = strlen(step);
  if (len > 255) len = 255;
  report[0] = static_cast<unsigned char>(err >> 24);
  report[1] = static_cast<unsigned char>(err >> 16);
  report[2] = static_cast<unsigned char>(err >> 8);
  report[3] = static_cast<unsigned char>(err);
  report[4] = static_cast<unsigned char>(len);
  memcpy(report + 5, step, len);
  ssize_t ignored = write(errorFd, report, 5 + len);
  (void)ignored;
  _exit(1);
}

bool daemonFork(int errorFd) {
  pid_t pid = fork();
  if (pid < 0) throw plat::SystemException("fork", errno);
  if (pid > 0) {
    int status;
    pid_t result;
    // The middle process exits right away, so this wait is short and leaves no zombie.
    do {
      result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    PLAT_ASSERT(result > 0);
    return false;
  }
  // The middle process leads the new session and then exits; the grandchild is not a session
  // leader, so opening a terminal does not make it the controlling one.
  setsid();
  pid_t grandChild = fork();
  if (grandChild < 0) {
    if (errorFd >= 0) childFatal(errorFd, errno, "fork");
    dprintf(2, "fork error %s\n", strerror(errno));
    _exit(1);
  }
  if (grandChild > 0) _exit(0);
  return true;
}

}  // namespace os
