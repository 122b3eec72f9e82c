#pragma once

// Process-wide values of the log parameters Log, CompactLog, LogDir, LogFile
// and LogKeepDays, with their defaults. The configuration parameters of those
// names feed them; log writers on any thread read them through the getters
// here (atomics or a copy taken under a lock).

#include <atomic>
#include <string>

#include "plat/Mutex.h"

namespace plat {

// A text setting with a priority-0 (default) value and an optional value set
// at a higher priority, which wins. A change is reported to the listener at
// once, also when the value in force stays the same.
class LogTextSetting {
 public:
  using Listener = void (*)(void* context);

  LogTextSetting(const char* name, const char* defaultValue, Listener listener = nullptr,
                 void* context = nullptr);
  LogTextSetting(const LogTextSetting&) = delete;
  LogTextSetting& operator=(const LogTextSetting&) = delete;

  const char* getName() const { return name_; }
  std::string value() const;
  std::string defaultValue() const;
  // Whether a value above priority 0 is set (the user chose one).
  bool hasValue() const;

  // priority 0 sets the default, any higher priority the chosen value.
  void set(const char* text, int priority);
  // Drops the chosen value; the default applies again.
  void unset();

  // One listener; null removes it.
  void setListener(Listener listener, void* context);

 private:
  void notify();

  const char* name_;
  mutable Mutex mutex_;
  std::string default_;
  std::string value_;
  bool hasValue_ = false;
  Listener listener_;
  void* context_;
};

// The Log text, "<log>:<target>:<level>[,...]"; empty by default (product
// start-up sets "*:stderr:10" at priority 0). Every change re-applies it.
LogTextSetting& logParam();
// Directory and file name of the "file" destination; empty by default.
LogTextSetting& logDirParam();
LogTextSetting& logFileParam();

// CompactLog: short lines in local time; false by default.
bool compactLog();
void setCompactLog(bool on);

// LogKeepDays: rotated logs older than this many days are deleted; 30 by
// default, 0 to 2147483647 (a negative value raises plat::Exception).
int logKeepDays();
void setLogKeepDays(int days);

}  // namespace plat
