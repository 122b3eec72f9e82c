#include "io/OffLoopCall.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "io/FdKicker.h"

namespace io {

struct OffLoopCall::State {
  std::mutex mutex;
  std::function<void()> work;
  std::exception_ptr error;
  FdKicker* kicker = nullptr;  // not owned; null once the call was dropped
  bool ended = false;
};

namespace {

// Threads start as calls need them and live as long as the process: a call
// under way at exit is not waited for.
class Pool {
 public:
  void submit(std::shared_ptr<OffLoopCall::State> s) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(s));
      if (int(threads_) < OffLoopCall::kMaxThreads && threads_ < queue_.size() + busy_) {
        threads_++;
        std::thread([this] { work(); }).detach();
      }
    }
    wanted_.notify_one();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wanted_.wait(lock, [&] { return !queue_.empty(); });
      std::shared_ptr<OffLoopCall::State> s = std::move(queue_.front());
      queue_.pop_front();
      busy_++;
      lock.unlock();
      run(*s);
      s.reset();
      lock.lock();
      busy_--;
    }
  }

  static void run(OffLoopCall::State& s) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Dropped before it started: it never runs.
      if (!s.kicker) return;
      work.swap(s.work);
    }
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    work = nullptr;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Handed over whole: the loop, not this thread, lets the exception go.
    s.error = std::move(error);
    s.ended = true;
    if (s.kicker) s.kicker->kick();
  }

  std::mutex mutex_;
  std::condition_variable wanted_;
  std::deque<std::shared_ptr<OffLoopCall::State>> queue_;
  size_t threads_ = 0;
  size_t busy_ = 0;
};

Pool& pool() {
  // Never destroyed: detached threads may use it until the process ends.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

OffLoopCall::OffLoopCall(std::function<void()> work, std::function<void(std::exception_ptr)> done)
    : state_(std::make_shared<State>()),
      kicker_(std::make_unique<FdKicker>(static_cast<FdKickerCallback*>(this))),
      done_(std::move(done)) {
  state_->work = std::move(work);
  state_->kicker = kicker_.get();
  pool().submit(state_);
}

OffLoopCall::~OffLoopCall() {
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->kicker = nullptr;
    // Not started: what it holds (a password) goes now.
    work.swap(state_->work);
  }
}

void OffLoopCall::kicked(FdKicker* kicker, rdr::InStream&) {
  drainInput(kicker);
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->ended && done_) tell_.start(0);
}

bool OffLoopCall::handleTimeout(plat::Timer*) {
  std::exception_ptr error;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    error = std::move(state_->error);
  }
  std::function<void(std::exception_ptr)> done = std::move(done_);
  done_ = nullptr;
  if (done) done(error);
  return false;
}

}  // namespace io
