/*
 * Runs an event loop on a private thread and feeds it calls through a mailbox. Posting queues the
 * call and kicks the loop, which wakes, drains the kick and runs what is queued. mutex_ guards the
 * start and stop flags and the pointer to the kicker, which lives on the loop thread's stack.
 */
#include "io/LoopThread.h"

#include <exception>
#include <utility>

#include "io/FdKicker.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("LoopThread");

}  // namespace

LoopThread::LoopThread() : thread_([this] { run(); }) {
  std::unique_lock<std::mutex> lock(mutex_);
  started_.wait(lock, [this] { return running_; });
}

LoopThread::~LoopThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    kicker_->kick();
  }
  thread_.join();
}

void LoopThread::post(std::function<void()> fn) {
  posted_.post(std::move(fn));
}

void LoopThread::kick() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kicker_) kicker_->kick();
}

void LoopThread::call(const std::function<void()>& fn) {
  std::mutex doneMutex;
  std::condition_variable doneWake;
  bool done = false;
  std::exception_ptr error;
  post([&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    // Notifying under the lock keeps the caller from returning, and so destroying these locals,
    // before notify_all is done.
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneWake.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneWake.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void LoopThread::run() {
  FdSelectManager loop(false);
  FdKicker kicker(static_cast<FdKickerCallback*>(this));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kicker_ = &kicker;
    running_ = true;
    // Calls posted before the kicker existed wait for it.
    kicker.kick();
  }
  started_.notify_all();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    try {
      loop.processEvents(-1);
    } catch (plat::Exception& e) {
      vlog.error("event loop: %s", e.message());
    }
  }
  // Runs without mutex_, because a call that posts again reaches kick(), which locks it.
  runPosted();
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared under the lock before the kicker is destroyed, so kick() finds either a live one or
  // null.
  kicker_ = nullptr;
}

void LoopThread::kicked(FdKicker* kicker, rdr::InStream&) {
  drainInput(kicker);
  runPosted();
}

void LoopThread::runPosted() {
  posted_.run([](const char* what) { vlog.error("posted call: %s", what); });
}

}  // namespace io
