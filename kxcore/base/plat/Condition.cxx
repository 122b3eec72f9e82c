#include "plat/Condition.h"

#include <errno.h>
#include <time.h>

namespace plat {

Condition::Condition(Mutex& mutex) : mutex_(mutex) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

Condition::~Condition() {
  pthread_cond_destroy(&cond_);
}

bool Condition::wait(int timeoutMs) {
  if (timeoutMs < 0) {
    pthread_cond_wait(&cond_, mutex_.native());
    return true;
  }
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += long(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec++;
    deadline.tv_nsec -= 1000000000L;
  }
  return pthread_cond_timedwait(&cond_, mutex_.native(), &deadline) != ETIMEDOUT;
}

void Condition::signal() {
  pthread_cond_signal(&cond_);
}

void Condition::broadcast() {
  pthread_cond_broadcast(&cond_);
}

}  // namespace plat
