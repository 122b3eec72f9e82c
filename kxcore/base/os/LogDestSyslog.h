#pragma once

// The "syslog" log destination. Programs make one as a function-level static
// object, disabled, and switch it on when they log to syslog.

#include <sys/types.h>

#include <atomic>

#include "plat/LogDest.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/String.h"

namespace plat {
class StringParameter;
}

namespace os {

class LogDestSyslog : public plat::LogDest, public plat::ParameterChangedCallback {
 public:
  // appName: null takes os::getAppName. Opens the system log once.
  LogDestSyslog(const char* appName, bool enabled);
  ~LogDestSyslog() override;

  void write(int level, const char* srcName, const char* text) override;
  bool isReady() override { return enabled.load(std::memory_order_relaxed); }

  // Re-reads SyslogFacility.
  void parameterChanged();
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  int getFacility() const { return facility_.load(std::memory_order_relaxed); }

  // Lines are written only while set.
  std::atomic<bool> enabled;

 private:
  std::atomic<int> facility_{0};
};

// SyslogFacility: "user" by default; a name ("user", "daemon", "auth",
// "authpriv", "local0".."local7", any case) or a number whose only set bits
// are bits 3 to 9.
plat::StringParameter& syslogFacilityParam();
// The facility code for such a text (already shifted: user is 8); 0 when the
// text names none.
int parseSyslogFacility(const char* text);

// openlog once per process with syslogIdentity.
void openSyslog(const char* appName, uid_t uid);
// "<name>[<pid>,<account of uid>]", "<euid-<uid>>" standing in for an
// unknown account; name null: the application name.
plat::String syslogIdentity(const char* appName, uid_t uid);
// The syslog priority of a log level: LOG_ERR for 0 and below, LOG_WARNING
// to 5, LOG_NOTICE to 10, LOG_INFO to 30, LOG_DEBUG above.
int syslogPriority(int level);

}  // namespace os
