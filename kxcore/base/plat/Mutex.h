#pragma once

// The platform's lock: a pthread mutex made with the one process-wide
// recursive attribute, so a thread may take a lock it already holds (a log
// destination that logs while writing, a callback that re-enters its owner).

#include <pthread.h>

namespace plat {

// The shared recursive attribute, made once per process. Where the system has
// no recursive type it warns on standard error and the default type is used.
const pthread_mutexattr_t* recursiveMutexAttr();

void destroyMutex(pthread_mutex_t* mutex);

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }
  pthread_mutex_t* native() { return &mutex_; }

 private:
  pthread_mutex_t mutex_;
};

// Holds a Mutex for a scope.
class MutexLocker {
 public:
  explicit MutexLocker(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLocker() { mutex_.unlock(); }
  MutexLocker(const MutexLocker&) = delete;
  MutexLocker& operator=(const MutexLocker&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace plat
