#include "os/LaunchWithNamedPipe.h"

#include <time.h>

#include "io/Io.h"
#include "loc/Localize.h"
#include "os/LaunchFailed.h"
#include "os/LaunchPipeListener.h"
#include "os/osMessages.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace os {

namespace {

const int kTexts = registerMessages();

plat::LogSrc vlog("LaunchWithNamedPipe");

int64_t monotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* programOf(const LaunchProcess::Params& params) {
  return params.args.empty() ? "" : params.args[0].str();
}

}  // namespace

LaunchWithNamedPipe::LaunchWithNamedPipe(LaunchProcess::Params* params)
    : params_(params), timer_(this) {
  (void)kTexts;
}

LaunchWithNamedPipe::~LaunchWithNamedPipe() {
  timer_.stop();
  io_.reset();
  elevateProg_.reset();
  listener_.reset();
}

bool LaunchWithNamedPipe::startListenerAndLaunch(bool async) {
  PLAT_ASSERT(!listener_ && !io_);
  auto listener = std::make_unique<LaunchPipeListener>(params_, async ? this : nullptr);
  auto prog = std::make_unique<LaunchProcess>(*params_);
  bool started = prog->start();
  if (!started) return false;
  // The elevation program's record stays attached until we know how it
  // ended; afterwards the reaper takes it.
  listener_ = std::move(listener);
  elevateProg_ = std::move(prog);
  return true;
}

io::IoPtr LaunchWithNamedPipe::launchSync() {
  const char* program = programOf(*params_);
  if (!startListenerAndLaunch(false))
    throw ElevateCancelled(
        loc::translate("os_launchwithpipe_elevate_cancelled", __FILE__, __LINE__));
  PLAT_ASSERT(params_->elevate);
  std::unique_ptr<LaunchPipeListener> listener = std::move(listener_);
  std::unique_ptr<LaunchProcess> prog = std::move(elevateProg_);

  // While the elevation program runs the user may be typing a password:
  // no limit then. Once it exited with 0 the child has forked off and
  // must connect soon.
  bool haveDeadline = false;
  int64_t deadline = 0;
  io::IoPtr io;
  while (!io) {
    if (listener->waitForConnection(100)) {
      io = listener->accept();
      if (io) break;
      continue;  // a refused peer: go on waiting for the child
    }
    if (!haveDeadline) {
      int status = 0;
      if (prog->wait(&status, 0)) {
        if (status != 0)
          throw LaunchFailed("Launch failed: elevate prog failed with status %d for %s", status,
                             program);
        haveDeadline = true;
        deadline = monotonicMs() + connectWaitMs_;
      }
    } else if (monotonicMs() >= deadline) {
      throw LaunchFailed("Launch failed: timed out waiting for %s", program);
    }
  }
  prog.reset();
  listener.reset();
  return io;
}

void LaunchWithNamedPipe::launchAsync(LaunchWithPipeCallback* callback) {
  callback_ = callback;
  bool started = startListenerAndLaunch(true);
  timer_.start(started ? 100 : 0);
}

void LaunchWithNamedPipe::launched(io::IoPtr& io) {
  io_ = std::move(io);
  // Called from inside the listener's accept: it is deleted on delivery.
  elevateProg_.reset();
  timer_.start(0);
}

bool LaunchWithNamedPipe::handleTimeout(plat::Timer*) {
  if (!io_ && elevateProg_ && elevateProg_->getPid() > 0) {
    try {
      int status = 0;
      if (!elevateProg_->wait(&status, 0)) return true;
      elevateProg_.reset();
      if (status == 0) {
        timer_.start(connectWaitMs_);
        return false;
      }
    } catch (plat::Exception& e) {
      vlog.writef(0, "handleTimeout error: %s", e.message());
      elevateProg_.reset();
    }
  }
  deliver();
  return false;
}

void LaunchWithNamedPipe::deliver() {
  listener_.reset();
  io::IoPtr io = std::move(io_);
  if (callback_) callback_->launched(io);
}

}  // namespace os
