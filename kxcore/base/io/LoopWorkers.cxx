#include "io/LoopWorkers.h"

#include <algorithm>

#include "io/FdKicker.h"

namespace io {

LoopWorkers::Job::~Job() = default;

LoopWorkers::LoopWorkers(int threads, Finish finish) : size_(std::max(threads, 1)) {
  if (finish == Finish::kOnThisLoop)
    kicker_ = std::make_unique<FdKicker>(static_cast<FdKickerCallback*>(this));
}

LoopWorkers::~LoopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wanted_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

int LoopWorkers::defaultThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return int(std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 8u));
}

void LoopWorkers::submit(std::shared_ptr<Job> job) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A queue that was not empty has a thread on its way to its front,
    // which wakes the next: jobs submitted in a burst (one per viewer)
    // cost the submitting loop one wake-up, not one each.
    wake = queue_.empty();
    queue_.push_back(std::move(job));
    if (threads_.size() < size_t(size_) && threads_.size() < queue_.size() + running_.size())
      threads_.emplace_back([this] { work(); });
  }
  if (wake) wanted_.notify_one();
}

void LoopWorkers::cancel(const std::shared_ptr<Job>& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
  stopped_.wait(lock, [&] {
    return std::find(running_.begin(), running_.end(), job) == running_.end();
  });
  done_.erase(std::remove(done_.begin(), done_.end(), job), done_.end());
}

void LoopWorkers::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Job> job = std::move(queue_.front());
    queue_.pop_front();
    running_.push_back(job);
    const bool more = !queue_.empty();
    lock.unlock();
    if (more) wanted_.notify_one();
    job->run();
    lock.lock();
    running_.erase(std::find(running_.begin(), running_.end(), job));
    stopped_.notify_all();
    if (!kicker_) {
      // What the job holds is let go here, not on a loop.
      lock.unlock();
      job.reset();
      lock.lock();
      continue;
    }
    // One kick for every job that ends before the loop takes them: the
    // loop drains the kicks before it takes the finished jobs.
    const bool first = done_.empty();
    done_.push_back(std::move(job));
    if (first) kicker_->kick();
  }
}

void LoopWorkers::kicked(FdKicker* kicker, rdr::InStream&) {
  drainInput(kicker);
  std::vector<std::shared_ptr<Job>> done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done.swap(done_);
  }
  for (const auto& job : done)
    job->finish();
}

}  // namespace io
