#include "io/OffLoopCall.h"

#include <mutex>

#include "io/FdKicker.h"
#include "io/LoopWorkers.h"

namespace io {

struct OffLoopCall::State : LoopWorkers::Job {
  void run() override;

  std::mutex mutex;
  std::function<void()> work;
  std::exception_ptr error;
  FdKicker* kicker = nullptr;  // not owned; null once the call was dropped
  bool ended = false;
};

void OffLoopCall::State::run() {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Dropped before it started: it never runs.
    if (!kicker) return;
    call.swap(work);
  }
  std::exception_ptr raised;
  try {
    call();
  } catch (...) {
    raised = std::current_exception();
  }
  call = nullptr;
  std::lock_guard<std::mutex> lock(mutex);
  // Handed over whole: the loop, not this thread, lets the exception go.
  error = std::move(raised);
  ended = true;
  if (kicker) kicker->kick();
}

namespace {

// Made by the first call, joined at exit: a call under way then is waited
// for rather than left running over what exit destroys.
LoopWorkers& pool() {
  static LoopWorkers workers(OffLoopCall::kMaxThreads, LoopWorkers::Finish::kByJob);
  return workers;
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
