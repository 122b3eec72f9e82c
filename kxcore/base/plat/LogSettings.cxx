/*
 * Holds the log settings that any thread may read while another changes them. Text settings keep a
 * default and a chosen value under a mutex, and each set() or unset() then calls the listener; for
 * the Log text that runs applyLogParam(), which can read the new value back through logParam().
 * The numeric and boolean settings are independent relaxed atomics, so they order no other data.
 */
#include "plat/LogSettings.h"

#include <limits.h>

#include "plat/Exception.h"
#include "plat/LogParam.h"

namespace plat {

LogTextSetting::LogTextSetting(const char* name, const char* defaultValue, Listener listener,
                               void* context)
    : name_(name),
      default_(defaultValue ? defaultValue : ""),
      listener_(listener),
      context_(context) {}

std::string LogTextSetting::value() const {
  MutexLocker lock(mutex_);
  // The flag decides, not emptiness: after set("", 1) over a default of "*:stderr:10" the value is
  // the empty text, and unset() brings the default back.
  return hasValue_ ? value_ : default_;
}

std::string LogTextSetting::defaultValue() const {
  MutexLocker lock(mutex_);
  return default_;
}

bool LogTextSetting::hasValue() const {
  MutexLocker lock(mutex_);
  return hasValue_;
}

void LogTextSetting::set(const char* text, int priority) {
  {
    MutexLocker lock(mutex_);
    if (priority <= 0) {
      default_ = text ? text : "";
    } else {
      value_ = text ? text : "";
      hasValue_ = true;
    }
  }
  notify();
}

void LogTextSetting::unset() {
  {
    MutexLocker lock(mutex_);
    value_.clear();
    hasValue_ = false;
  }
  notify();
}

void LogTextSetting::setListener(Listener listener, void* context) {
  MutexLocker lock(mutex_);
  listener_ = listener;
  context_ = context;
}

void LogTextSetting::notify() {
  Listener listener;
  void* context;
  {
    MutexLocker lock(mutex_);
    // Listener and context are copied under one lock so that a concurrent setListener() cannot mix
    // an old one with a new one.
    listener = listener_;
    context = context_;
  }
  // Outside the lock: the listener reads this setting again.
  if (listener) listener(context);
}

namespace {

void applyLogParamListener(void*) {
  applyLogParam();
}

std::atomic<bool> gCompactLog{false};
std::atomic<int> gLogKeepDays{30};

}  // namespace

LogTextSetting& logParam() {
  static LogTextSetting setting("Log", "", applyLogParamListener);
  return setting;
}

LogTextSetting& logDirParam() {
  static LogTextSetting setting("LogDir", "");
  return setting;
}

LogTextSetting& logFileParam() {
  static LogTextSetting setting("LogFile", "");
  return setting;
}

bool compactLog() {
  return gCompactLog.load(std::memory_order_relaxed);
}

void setCompactLog(bool on) {
  gCompactLog.store(on, std::memory_order_relaxed);
}

int logKeepDays() {
  return gLogKeepDays.load(std::memory_order_relaxed);
}

void setLogKeepDays(int days) {
  // Rejected before the store, so the previous number of days stays in force.
  if (days < 0) throw ExceptionFmt("LogKeepDays: %d is out of range 0 to %d", days, INT_MAX);
  gLogKeepDays.store(days, std::memory_order_relaxed);
}

}  // namespace plat
