/*
 * Builds every Mutex as a recursive one from a single shared attribute, so a thread that already
 * holds it may lock it again.
 */
#include "plat/Mutex.h"

#include <stdio.h>

#include <mutex>

namespace plat {

namespace {

// Lives until process exit; destroyed by its static destructor.
struct SharedAttr {
  pthread_mutexattr_t attr;
  SharedAttr() {
    pthread_mutexattr_init(&attr);
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0) {
      fputs("WARNING: system libpthread has no recursive mutexes; deadlock may result.\n", stderr);
    }
  }
  ~SharedAttr() { pthread_mutexattr_destroy(&attr); }
};

}  // namespace

const pthread_mutexattr_t* recursiveMutexAttr() {
  // Created on first use, so a mutex constructed during another unit's static initialisation finds
  // it ready.
  static SharedAttr shared;
  return &shared.attr;
}

void destroyMutex(pthread_mutex_t* mutex) {
  pthread_mutex_destroy(mutex);
}

Mutex::Mutex() {
  pthread_mutex_init(&mutex_, recursiveMutexAttr());
}

Mutex::~Mutex() {
  destroyMutex(&mutex_);
}

}  // namespace plat
