#pragma once

// Work taken off an event loop: each job runs on one of a few threads of
// its own, then finishes on the loop that made the workers, in the order
// the jobs ended. The loop keeps serving everything else meanwhile.
//
// The one way off the loop: io::OffLoopCall runs its calls on the
// process's workers, and a library that keeps state per thread (libcups)
// owns workers of one thread, a lane where its calls run one at a time.
// The threads are joined when the workers go, so none outlives its owner.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "io/FdKickerCallback.h"

namespace io {

class FdKicker;

class LoopWorkers : private FdKickerCallback {
 public:
  class Job {
   public:
    virtual ~Job();
    // On a worker thread; must not touch what the loop uses meanwhile.
    virtual void run() = 0;
    // Back on the loop's thread, after run; never for kByJob workers.
    virtual void finish() {}
  };

  // Where a job ends: finish on the loop that made the workers, or nowhere,
  // for jobs that tell their own loop from run (the workers then need no
  // loop, and serve jobs begun from any).
  enum class Finish { kOnThisLoop, kByJob };

  // kOnThisLoop: on the loop's thread (its manager must be current). The
  // threads start with the first job.
  explicit LoopWorkers(int threads, Finish finish = Finish::kOnThisLoop);
  // Waits for the jobs running; finishes none.
  ~LoopWorkers() override;
  LoopWorkers(const LoopWorkers&) = delete;
  LoopWorkers& operator=(const LoopWorkers&) = delete;

  void submit(std::shared_ptr<Job> job);
  // From the loop: job does not run any more (it waits for a run under way)
  // and is not finished.
  void cancel(const std::shared_ptr<Job>& job);

  // A sensible number of threads for this machine: one core is the loop's.
  static int defaultThreads();

 private:
  void kicked(FdKicker* kicker, rdr::InStream& in) override;
  void work();

  const int size_;
  std::unique_ptr<FdKicker> kicker_;  // null for kByJob
  std::mutex mutex_;
  std::condition_variable wanted_;   // a job queued, or stopping
  std::condition_variable stopped_;  // a run ended
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::shared_ptr<Job>> running_;
  std::vector<std::shared_ptr<Job>> done_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace io
