#pragma once

// A POSIX thread running one ThreadRunner, with a logged life cycle (level
// 100 on "Threading"). The object must outlive the thread it starts:
// destroying it joins. Worker threads build their own event loop and talk to
// their owner only through message channels and kickers.

#include <pthread.h>

#include <string>

#include "plat/Mutex.h"

namespace plat {

class ThreadRunner;

class Thread {
 public:
  enum State { kCreated, kStarted, kFinished, kJoined, kNative };

  // runner: not owned; outlives the thread.
  Thread(const char* name, ThreadRunner* runner);
  // Logs "destroy", joins, logs "destroyed".
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread once; later calls do nothing. Raises
  // plat::SystemException "pthread_create" when the system refuses.
  void start();
  // Waits for the thread; returns at once for a native wrapper, a joined
  // thread or one never started.
  void join();

  // The calling thread's Thread; a thread this class did not start (the main
  // thread) gets a "Native" wrapper, made once and kept.
  static Thread* current();

  const char* getName() const { return name_.c_str(); }
  pthread_t getId() const { return id_; }
  State getState();

 protected:
  // By default calls the runner's run with this thread.
  virtual void run();

 private:
  struct NativeTag {};
  explicit Thread(NativeTag);
  static void* body(void* self);
  void logEvent(const char* event, const char* detail = nullptr);

  std::string name_;
  pthread_t id_ = 0;
  ThreadRunner* runner_;  // not owned; null for a native wrapper
  Mutex mutex_;           // guards state_
  State state_;
};

}  // namespace plat
