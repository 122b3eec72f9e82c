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
  std::lock_guard<std::mutex> lock(mutex_);
  // A queue that held calls already has its kick under way.
  const bool first = posted_.empty();
  posted_.push_back(std::move(fn));
  if (first && kicker_) kicker_->kick();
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
    if (!posted_.empty()) kicker.kick();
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
  runPosted();
  std::lock_guard<std::mutex> lock(mutex_);
  kicker_ = nullptr;
}

void LoopThread::kicked(FdKicker* kicker, rdr::InStream&) {
  drainInput(kicker);
  runPosted();
}

void LoopThread::runPosted() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.swap(posted_);
  }
  for (std::function<void()>& fn : calls) {
    try {
      fn();
    } catch (plat::Exception& e) {
      vlog.error("posted call: %s", e.message());
    } catch (std::exception& e) {
      vlog.error("posted call: %s", e.what());
    }
  }
}

}  // namespace io
