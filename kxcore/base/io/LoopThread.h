#pragma once

// An event loop on a thread of its own: its manager (which waits in poll,
// for descriptors of any number) and timers are current there, and other
// threads hand it calls, which run there in the order each thread posted
// them. What a call makes that registers with the loop (handlers, timers,
// kickers) belongs to that thread, as anything made on a loop does.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "io/FdKickerCallback.h"
#include "io/Mailbox.h"

namespace io {

class FdKicker;

class LoopThread : private FdKickerCallback {
 public:
  // Starts the thread; returns once its loop runs.
  LoopThread();
  // Runs what was posted before, then ends the loop and joins the thread.
  // Not from the loop's own thread.
  ~LoopThread() override;
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // From any thread, the loop's own included: fn runs on the loop's thread
  // in a later pass, after what the same thread posted before. What fn
  // throws is logged and dropped.
  void post(std::function<void()> fn);
  // From another thread: runs fn on the loop's thread and returns once it
  // ran, rethrowing what it threw. For start-up and shut-down: the caller
  // waits for everything the loop does before.
  void call(const std::function<void()>& fn);

  bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void run();
  void kicked(FdKicker* kicker, rdr::InStream& in) override;
  void runPosted();
  void kick();

  std::mutex mutex_;
  std::condition_variable started_;
  bool running_ = false;
  bool stopping_ = false;
  FdKicker* kicker_ = nullptr;  // the loop thread's own; set while it runs
  Mailbox posted_{[this] { kick(); }};
  std::thread thread_;          // last: runs on the members above
};

}  // namespace io
