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

  // The caller holds the mutex. Waits until signalled or, for timeoutMs 0
  // or more, until that many milliseconds have passed on the monotonic
  // clock (a change of the wall clock does not shorten or stretch it); a
  // negative timeoutMs waits without limit. False when the time ran out.
  // As with every condition, a wake-up may be spurious: check the state.
  bool wait(int timeoutMs = -1);
  void signal();
  void broadcast();

 private:
  Mutex& mutex_;
  pthread_cond_t cond_;
};

}  // namespace plat
