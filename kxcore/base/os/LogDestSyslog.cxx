#include "os/LogDestSyslog.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "os/AppInfo.h"
#include "os/UserInfo.h"
#include "os/osMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"

namespace os {

namespace {

const int kTexts = registerMessages();

plat::StringParameter syslogFacility("SyslogFacility",
                                     plat::LocKey("os_logdestsyslog_facilityparam"), "user");

struct Facility {
  const char* name;
  int code;
};

const Facility kFacilities[] = {
    {"user", 8},     {"daemon", 24},  {"auth", 32},    {"authpriv", 80},
    {"local0", 128}, {"local1", 136}, {"local2", 144}, {"local3", 152},
    {"local4", 160}, {"local5", 168}, {"local6", 176}, {"local7", 184},
};

// openlog keeps the pointer: the identity lives until closelog at exit.
struct SyslogIdentity {
  std::string text;
  ~SyslogIdentity() {
    if (!text.empty()) closelog();
  }
};

}  // namespace

plat::StringParameter& syslogFacilityParam() {
  return syslogFacility;
}

int parseSyslogFacility(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  if (*end == 0 && text[0] >= '0' && text[0] <= '9') {
    return (n & ~0x3f8L) == 0 ? static_cast<int>(n) : 0;
  }
  for (const Facility& f : kFacilities) {
    if (strcasecmp(f.name, text) == 0) return f.code;
  }
  return 0;
}

int syslogPriority(int level) {
  if (level <= 0) return LOG_ERR;
  if (level <= 5) return LOG_WARNING;
  if (level <= 10) return LOG_NOTICE;
  if (level <= 30) return LOG_INFO;
  return LOG_DEBUG;
}

plat::String syslogIdentity(const char* appName, uid_t uid) {
  char fallback[32];
  snprintf(fallback, sizeof(fallback), "<euid-%u>", static_cast<unsigned>(uid));
  plat::String user = userNameOf(uid, fallback);
  plat::DString text(plat::kFmt, "%s[%ld,%s]", appName ? appName : getAppName(false),
                     static_cast<long>(getpid()), user.str());
  return plat::String::adopt(text.release());
}

void openSyslog(const char* appName, uid_t uid) {
  static std::once_flag once;
  static SyslogIdentity identity;
  std::call_once(once, [&] {
    identity.text = syslogIdentity(appName, uid).str();
    openlog(identity.text.c_str(), LOG_CONS, LOG_USER);
  });
}

LogDestSyslog::LogDestSyslog(const char* appName, bool enabledNow)
    : plat::LogDest("syslog"), enabled(enabledNow) {
  openSyslog(appName, geteuid());
  syslogFacility.addCallback(this);
  parameterChanged();
}

LogDestSyslog::~LogDestSyslog() {
  syslogFacility.removeCallback(this);
}

void LogDestSyslog::parameterChanged(plat::ConfigParameter*, int) {
  parameterChanged();
}

void LogDestSyslog::parameterChanged() {
  facility_.store(parseSyslogFacility(syslogFacility.getValueStr().str()));
}

void LogDestSyslog::write(int level, const char* srcName, const char* text) {
  if (!enabled.load(std::memory_order_relaxed)) return;
  syslog(facility_.load(std::memory_order_relaxed) | syslogPriority(level), "%s: %s", srcName,
         text);
}

}  // namespace os
