// The pid holder, the background reaper and the monitor share one log
// source.

#include "os/ProcessMonitor.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>

#include "io/FdManager.h"
#include "os/PidCleanup.h"
#include "os/PidManager.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"

namespace os {

namespace {

plat::LogSrc vlog("ProcessMonitor");

// Kept apart from the static in instance(), so that exists() can answer without making the reaper
// and registering for SIGCHLD.
PidManager* gReaper = nullptr;

// A signal's name, or its number in decimal.
struct SignalText {
  char buf[16];
  explicit SignalText(int signal) {
    const char* name = signalName(signal);
    buf[0] = '\0';
    if (name) {
      plat::strCatSafe(buf, sizeof(buf), name);
    } else {
      plat::strCatFmtSafe(buf, sizeof(buf), "%d", signal);
    }
  }
};

}  // namespace

// --- exit codes and logging ---

int exitCodeOf(int status) {
  // exit(3) gives 3, and a child killed by signal 9 gives -9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

void logChildExit(pid_t pid, const char* name, int status) {
  const char* who = name ? name : "<unknown>";
  if (WIFSIGNALED(status)) {
    SignalText sig(WTERMSIG(status));
    vlog.debug("child %lu (%s) exited with %s %s", static_cast<unsigned long>(pid), who, "signal",
               sig.buf);
  } else {
    char value[16] = "";
    plat::strCatFmtSafe(value, sizeof(value), "%d", WEXITSTATUS(status));
    vlog.debug("child %lu (%s) exited with %s %s", static_cast<unsigned long>(pid), who, "status",
               value);
  }
}

void killProcess(pid_t pid, int signal) {
  // kill() takes 0 and negative pids as process groups or as every process it may signal, so they
  // must not get through.
  PLAT_ASSERT(pid > 0);
  if (::kill(pid, signal) != 0) {
    SignalText sig(signal);
    throw plat::SystemExceptionFmt("kill(%ld,%s)", errno, static_cast<long>(pid), sig.buf);
  }
}

// --- PidCleanup ---

PidCleanup::~PidCleanup() {
  if (!hasPid()) return;
  try {
    // Flags of 0 block until the child exits. The exception is caught because one leaving a
    // destructor would end the program.
    reap(nullptr, 0);
  } catch (plat::Exception& e) {
    vlog.error("~PidCleanup: %s", e.message());
  }
}

void PidCleanup::set(pid_t pid, const char* name) {
  pid_ = pid;
  name_.assign(name);
}

pid_t PidCleanup::release() {
  pid_t pid = pid_;
  pid_ = -1;
  return pid;
}

// A pid must be held: pid_ is -1 otherwise, and waitpid(-1) would reap whichever child exits first
// and take its status from that child's holder. Callers that cannot be sure use reapIfKnown.
bool PidCleanup::reap(int* status, int flags) {
  int st = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &st, flags);
  } while (result < 0 && errno == EINTR);
  if (status) *status = st;
  if (result < 0) {
    int err = errno;
    pid_ = -1;
    throw plat::SystemException("waitpid", err);
  }
  if (result == 0) return false;
  if (WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) != 0)) logChildExit(pid_, name(), st);
  pid_ = -1;
  return true;
}

bool PidCleanup::reapIfKnown(int* status, int flags) {
  if (!hasPid()) return false;
  return reap(status, flags);
}

bool PidCleanup::wait(int* status, int timeoutMs) {
  if (timeoutMs < 0) return reapIfKnown(status, 0);
  if (timeoutMs == 0) return reapIfKnown(status, WNOHANG);
  int64_t start = plat::monoTime();
  // A timeout of 100 ms gives steps of 50, 3000 gives 300, and 20000 gives 1000.
  int step = std::clamp(timeoutMs / 10, 50, 1000);
  // With the reaper's SIGCHLD handler installed, an exit ends the sleep.
  if (io::FdManager::current() && !PidManager::exists()) PidManager::instance();
  for (;;) {
    if (reapIfKnown(status, WNOHANG)) return true;
    int64_t left = start + int64_t(timeoutMs) * 10000 - plat::monoTime();
    // The clock counts units of 100 ns, 10000 to the millisecond. Rounding up turns a remainder of
    // one unit into 1 ms, so the wait does not give up early.
    int64_t leftMs = left <= 0 ? 0 : (left + 9999) / 10000;
    leftMs = std::min<int64_t>(leftMs, INT_MAX);
    if (leftMs == 0) return false;
    int sleepMs = static_cast<int>(std::min<int64_t>(step, leftMs));
    timeval tv;
    tv.tv_sec = sleepMs / 1000;
    tv.tv_usec = (sleepMs % 1000) * 1000;
    // EINTR only leads to the next reap, and the time left is computed afresh from start, so
    // signals do not stretch the timeout. A SIGCHLD handled just before select wakes nothing; the
    // step length then bounds the delay.
    if (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno != EINTR) {
      throw plat::SystemException("select", errno);
    }
  }
}

// --- PidManager ---

PidManager& PidManager::instance() {
  static PidManager reaper;  // made once, under the guard of local statics
  return reaper;
}

bool PidManager::exists() {
  return gReaper != nullptr;
}

PidManager::PidManager() {
  SignalHandler::instance().addCallback(SIGCHLD, this, true);
  gReaper = this;
}

PidManager::~PidManager() {
  gReaper = nullptr;
  SignalHandler::instance().addCallback(SIGCHLD, this, false);
}

void PidManager::add(pid_t pid) {
  if (!io::FdManager::current()) return;
  PidManager& reaper = instance();
  reaper.pids_.push_back(pid);
  // The child may have exited before it was listed, and its SIGCHLD may be past, so it is polled
  // at once.
  reaper.reapAll();
}

void PidManager::reapAll() {
  // Several exits can merge into one SIGCHLD, so each held pid is polled. Asking for pids by
  // number leaves children of other holders alone. The index moves on only past a running child,
  // since erase shifts the next pid into slot i.
  for (size_t i = 0; i < pids_.size();) {
    int status = 0;
    pid_t pid = pids_[i];
    pid_t result;
    do {
      result = waitpid(pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
      i++;
      continue;
    }
    if (result > 0) {
      if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
        logChildExit(pid, "<detached>", status);
    } else {
      char text[256];
      plat::strError(errno, text, sizeof(text));
      vlog.error("waitpid(%lu) detached: %s", static_cast<unsigned long>(pid), text);
    }
    // Reached after a failed waitpid too, so a pid that cannot be waited for is not tried again.
    pids_.erase(pids_.begin() + i);
  }
}

void PidManager::handleSignal(int) {
  reapAll();
}

// --- ProcessMonitor ---

ProcessMonitor::Callback::~Callback() = default;

ProcessMonitor::ProcessMonitor(pid_t pid, Callback* callback, const char* name)
    : pid_(pid, name), callback_(callback), timer_(this) {
  SignalHandler::instance().addCallback(SIGCHLD, this, true);
  // An exit that happened before the registration is seen from the loop.
  timer_.start(0);
}

// After this body the member pid_ is destroyed, and that is where a child still held is waited
// for.
ProcessMonitor::~ProcessMonitor() {
  SignalHandler::instance().addCallback(SIGCHLD, this, false);
  timer_.stop();
}

void ProcessMonitor::handleSignal(int) {
  // SIGCHLD comes for other children too, and also after this one was reaped or handed over.
  // Without the test, reap would call waitpid with -1.
  if (!pid_.hasPid()) return;
  try {
    int status = 0;
    if (pid_.reap(&status, WNOHANG) && callback_) {
      // May delete this.
      callback_->processExited(this, exitCodeOf(status));
    }
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
  }
}

bool ProcessMonitor::handleTimeout(plat::Timer*) {
  handleSignal(SIGCHLD);
  // The callback may have deleted this object during handleSignal, so no member may be used from
  // here on.
  return false;
}

void ProcessMonitor::kill(int signal) {
  if (!pid_.hasPid()) return;
  try {
    killProcess(pid_.pid(), signal);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
    callback_ = nullptr;
    // release() empties pid_, so the destructor will not block on this child.
    PidManager::add(pid_.release());
  }
}

}  // namespace os
