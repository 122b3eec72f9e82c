#include "io/TaskPool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace io {

struct TaskPool::Batch {
  Batch(int n_, const std::function<void(int)>& part_) : n(n_), part(part_) {}

  const int n;
  const std::function<void(int)>& part;  // the caller's, alive until all ended
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex mutex;  // for ended and error
  std::condition_variable ended;
  std::exception_ptr error;  // the first
};

TaskPool::TaskPool(int threads) : size_(threads > 0 ? threads : 0) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wanted_.notify_all();
  for (std::thread& t : threads_)
    t.join();
}

void TaskPool::take(Batch& b) {
  for (;;) {
    const int i = b.next.fetch_add(1);
    if (i >= b.n) return;
    std::exception_ptr error;
    try {
      b.part(i);
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      std::lock_guard<std::mutex> lock(b.mutex);
      if (!b.error) b.error = error;
    }
    // Under the mutex, so that the caller cannot miss the last one.
    if (b.done.fetch_add(1) + 1 == b.n) {
      std::lock_guard<std::mutex> lock(b.mutex);
      b.ended.notify_all();
    }
  }
}

void TaskPool::run(int n, const std::function<void(int)>& part) {
  if (n <= 0) return;
  auto batch = std::make_shared<Batch>(n, part);
  if (n > 1 && size_ > 0) {
    const int helpers = std::min(size_, n - 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!stopping_) {
        queue_.push_back(batch);
        while (threads_.size() < size_t(helpers))
          threads_.emplace_back([this] { work(); });
      }
    }
    // As many as there are parts for; the others sleep on.
    for (int i = 0; i < helpers; i++)
      wanted_.notify_one();
  }
  take(*batch);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(batch->mutex);
    batch->ended.wait(lock, [&] { return batch->done.load() == n; });
    // The caller's alone from here: a helper may still hold the batch, and
    // must not be the one to free the exception while the caller reads it.
    error = std::move(batch->error);
  }
  if (error) std::rethrow_exception(error);
}

void TaskPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Batch> b = queue_.front();
    // A batch whose parts are all taken leaves the queue; the one who takes
    // its last part may still be running it.
    if (b->next.load() >= b->n) {
      queue_.pop_front();
      continue;
    }
    lock.unlock();
    take(*b);
    lock.lock();
    if (!queue_.empty() && queue_.front() == b) queue_.pop_front();
  }
}

}  // namespace io
