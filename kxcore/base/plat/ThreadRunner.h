#pragma once

namespace plat {

class Thread;

// What a plat::Thread runs; its objects belong to the new thread.
class ThreadRunner {
 public:
  virtual ~ThreadRunner();
  virtual void run(Thread* thread) = 0;
};

}  // namespace plat
