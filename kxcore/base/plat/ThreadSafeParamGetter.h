#pragma once

#include <cstring>

#include "plat/ConfigParameter.h"
#include "plat/Mutex.h"
#include "plat/NonCopyable.h"

namespace plat {

// Lets threads other than the main thread read a parameter: the main thread
// refreshes a cached copy of the value in force whenever the parameter
// changes, other threads copy it out under the getter's own lock. Made and
// destroyed on the main thread; T is bool, int or String.
template <typename T>
class ThreadSafeParamGetter : NonCopyable, ParameterChangedCallback {
 public:
  // parameter: not owned; outlives the getter.
  explicit ThreadSafeParamGetter(TypedParameter<T>& parameter) : parameter_(parameter) {
    parameter_.addCallback(this);
    parameterChanged(&parameter_, 0);
  }
  ~ThreadSafeParamGetter() override { parameter_.removeCallback(this); }

  // A copy of the value in force as of the latest change.
  T get() const {
    MutexLocker lock(mutex_);
    return cached_;
  }

 private:
  void parameterChanged(ConfigParameter*, int) override {
    MutexLocker lock(mutex_);
    refresh(parameter_.getTypedValue());
  }

  void refresh(const T& value) { cached_ = value; }

  TypedParameter<T>& parameter_;  // not owned; main thread only
  mutable Mutex mutex_;           // guards cached_
  T cached_{};
};

// A text is replaced only when it differs, so a reader's copy and the cache
// never share an array being rewritten.
template <>
inline void ThreadSafeParamGetter<String>::refresh(const String& value) {
  if (cached_.isNull() != value.isNull() ||
      (!value.isNull() && std::strcmp(cached_.get(), value.get()) != 0))
    cached_ = value;
}

}  // namespace plat
