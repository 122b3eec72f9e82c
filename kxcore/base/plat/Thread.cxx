#include "plat/Thread.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ThreadRunner.h"

namespace plat {

namespace {

LogSrc gLog("Threading");

thread_local Thread* thrCurrent = nullptr;

// Wrappers of threads this class did not start; kept for the process.
std::mutex gNativesMutex;
std::vector<Thread*>* gNatives = nullptr;

}  // namespace

ThreadRunner::~ThreadRunner() = default;

Thread::Thread(const char* name, ThreadRunner* runner)
    : name_(name ? name : ""), runner_(runner), state_(kCreated) {
  logEvent("created");
}

Thread::Thread(NativeTag)
    : name_("Native"), id_(pthread_self()), runner_(nullptr), state_(kNative) {
  logEvent("native");
}

Thread::~Thread() {
  logEvent("destroy");
  join();
  logEvent("destroyed");
}

void Thread::logEvent(const char* event, const char* detail) {
  gLog.debug("%-9s %s %lx%s%s", event, name_.c_str(), static_cast<unsigned long>(id_),
             detail ? ": " : "", detail ? detail : "");
}

Thread::State Thread::getState() {
  MutexLocker lock(mutex_);
  return state_;
}

void Thread::start() {
  MutexLocker lock(mutex_);
  if (state_ != kCreated) return;
  state_ = kStarted;
  int err = pthread_create(&id_, nullptr, body, this);
  if (err != 0) {
    id_ = 0;
    state_ = kCreated;
    throw SystemException("pthread_create", err);
  }
}

void* Thread::body(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  thrCurrent = thread;
  // The system name is cut to what the kernel keeps (15 bytes).
  char sysName[16];
  snprintf(sysName, sizeof(sysName), "%s", thread->name_.c_str());
  pthread_setname_np(pthread_self(), sysName);
  thread->logEvent("started");
  try {
    thread->run();
    thread->logEvent("stopped");
  } catch (Exception& e) {
    thread->logEvent("failed", e.message());
  }
  MutexLocker lock(thread->mutex_);
  thread->state_ = kFinished;
  return nullptr;
}

void Thread::run() {
  if (runner_) runner_->run(this);
}

void Thread::join() {
  {
    MutexLocker lock(mutex_);
    if (state_ == kNative || state_ == kJoined) return;
  }
  logEvent("join");
  if (id_) pthread_join(id_, nullptr);
  {
    MutexLocker lock(mutex_);
    state_ = kJoined;
  }
  logEvent("joined");
}

Thread* Thread::current() {
  if (thrCurrent) return thrCurrent;
  Thread* native = new Thread(NativeTag{});
  {
    std::lock_guard<std::mutex> lock(gNativesMutex);
    if (!gNatives) gNatives = new std::vector<Thread*>;
    gNatives->push_back(native);
  }
  thrCurrent = native;
  return native;
}

}  // namespace plat
