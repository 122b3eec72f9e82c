#include "os/SignalHandler.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "io/FdKicker.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"

namespace os {

namespace {

// The self-pipe the signal function writes to; null before the first
// registration and after the handler is gone.
std::atomic<io::FdKicker*> gKicker{nullptr};

const char* const kSignalNames[] = {
    "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGBUS",  "SIGFPE",
    "SIGKILL", "SIGUSR1",   "SIGSEGV", "SIGUSR2",  "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT",
    "SIGCHLD", "SIGCONT",   "SIGSTOP", "SIGTSTP",  "SIGTTIN", "SIGTTOU", "SIGURG",  "SIGXCPU",
    "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGIO",   "SIGPWR",  "SIGSYS",
};

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking select() returns EINTR and the loop dispatches.
  sa.sa_flags = 0;
  sigaction(signal, &sa, nullptr);
}

}  // namespace

SignalHandler::Callback::~Callback() = default;

const char* signalName(int signal) {
  if (signal < 1 || signal > static_cast<int>(sizeof(kSignalNames) / sizeof(kSignalNames[0])))
    return nullptr;
  return kSignalNames[signal - 1];
}

SignalHandler& SignalHandler::instance() {
  static SignalHandler handler;
  return handler;
}

SignalHandler::~SignalHandler() {
  // A signal arriving from now on must not reach the kicker.
  gKicker.store(nullptr);
  for (const Registration& r : callbacks_)
    setDisposition(r.first, SIG_DFL);
  kicker_.reset();
}

void SignalHandler::addCallback(int signal, Callback* callback, bool enable) {
  Registration reg(signal, callback);
  if (enable) {
    callbacks_.push_back(reg);
    if (!kicker_) {
      io::FdKickerCallback* self = this;
      kicker_ = std::make_unique<io::FdKicker>(self);
      gKicker.store(kicker_.get());
    }
    setDisposition(signal, onSignal);
    return;
  }
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), reg), callbacks_.end());
  dispatchList_.erase(std::remove(dispatchList_.begin(), dispatchList_.end(), reg),
                      dispatchList_.end());
  bool stillRegistered = std::any_of(callbacks_.begin(), callbacks_.end(),
                                     [signal](const Registration& r) { return r.first == signal; });
  if (!stillRegistered) setDisposition(signal, SIG_DFL);
}

void SignalHandler::blockSignals(SignalBlock& block) {
  sigemptyset(&block.blocked);
  block.highest = 0;
  for (const Registration& r : callbacks_) {
    sigaddset(&block.blocked, r.first);
    block.highest = std::max(block.highest, r.first);
  }
  pthread_sigmask(SIG_BLOCK, &block.blocked, &block.oldMask);
  block.active = true;
}

void SignalHandler::SignalBlock::restore() {
  if (!active) return;
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  active = false;
}

void SignalHandler::SignalBlock::resetToDefault() {
  for (int signal = 1; signal <= highest; signal++) {
    if (sigismember(&blocked, signal) == 1) setDisposition(signal, SIG_DFL);
  }
}

void SignalHandler::onSignal(int signal) {
  int savedErrno = errno;
  io::FdKicker* kicker = gKicker.load();
  if (kicker) kicker->kick(static_cast<unsigned char>(signal));
  errno = savedErrno;
}

void SignalHandler::kicked(io::FdKicker*, rdr::InStream& in) {
  for (;;) {
    // Consumed at once: a callback that raises loses only its own byte.
    int signal = in.readU8();
    in.setCheckpoint();
    dispatchList_ = callbacks_;
    while (!dispatchList_.empty()) {
      Registration reg = dispatchList_.back();
      dispatchList_.pop_back();
      if (reg.first == signal) reg.second->handleSignal(signal);
    }
  }
}

}  // namespace os
