#include "plat/Condition.h"

#include "plat/Exception.h"

namespace plat {

Condition::Condition(Mutex& mutex) : mutex_(mutex) {
  pthread_cond_init(&cond_, nullptr);
}

Condition::~Condition() {
  pthread_cond_destroy(&cond_);
}

bool Condition::wait(int timeoutMs) {
  PLAT_ASSERT_DETAIL(timeoutMs == -1, "Condition timed wait not implemented yet");
  pthread_cond_wait(&cond_, mutex_.native());
  return true;
}

void Condition::signal() {
  pthread_cond_signal(&cond_);
}

void Condition::broadcast() {
  pthread_cond_broadcast(&cond_);
}

}  // namespace plat
