#pragma once

// Threads that help one caller through a batch of independent parts: the
// caller works on the parts too, so a batch always ends even when every
// thread of the pool is busy with the batches of other callers.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace io {

class TaskPool {
 public:
  // threads: the helpers, started with the first batch; 0 or less: none,
  // and the caller does every part itself.
  explicit TaskPool(int threads);
  // Waits for the parts under way; the callers still waiting get theirs done
  // by themselves.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs part(0) to part(n - 1), each once, on this thread and the pool's,
  // and returns when all have ended. From any thread, several at once. The
  // first exception a part threw is thrown here, after all have ended.
  void run(int n, const std::function<void(int)>& part);

  int threads() const { return size_; }

 private:
  struct Batch;
  void work();
  // Runs parts of b until none is left to take.
  static void take(Batch& b);

  const int size_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a batch queued, or stopping
  std::deque<std::shared_ptr<Batch>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace io
