#pragma once

// A condition variable waited on with one of the platform's mutexes.

#include <pthread.h>

#include "plat/Mutex.h"

namespace plat {

class Condition {
 public:
  // mutex: not owned; outlives the condition.
  explicit Condition(Mutex& mutex);
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // The caller holds the mutex. Only timeoutMs == -1 (no time-out) is
  // supported; any other value stops the process.
  bool wait(int timeoutMs = -1);
  void signal();
  void broadcast();

 private:
  Mutex& mutex_;
  pthread_cond_t cond_;
};

}  // namespace plat
