// The log and UTF-8 debugging parameters. Their values reach the process-wide
// settings that log writers and plat::BadUtf8 read from any thread (atomics
// or copies taken under a lock), so no thread other than the main thread
// ever reads these parameters themselves.

#include <climits>
#include <string>

#include "plat/BuiltInTranslations.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSettings.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/utf8.h"

namespace plat {

void linkLogParameters() {}

namespace {

const int kTranslationsLoaded = (loadBuiltInTranslations(), 0);

StringParameter gLogParam("Log", LocKey("plat_param_log"), "");
StringParameter gLogDirParam("LogDir", LocKey("plat_param_logdir"), "");
StringParameter gLogFileParam("LogFile", LocKey("plat_param_logfile"), "");
IntParameter gLogKeepDaysParam("LogKeepDays", LocKey("plat_param_log_keep_days"), 30, false,
                               nullptr, 0, INT_MAX);
BoolParameter gCompactLogParam("CompactLog",
                               "Whether to produce more compact logging lines for readability.  "
                               "Also produces times in local timezone instead of UTC",
                               false);
BoolParameter gBadUtf8AssertParam("_BadUtf8Assert",
                                  "Make bad UTF-8 cause an assertion failure for debugging", false);

// Mirrors a text parameter into its setting: the priority-0 value as the
// setting's default, a value above it as the chosen one. Each change of the
// setting re-applies what depends on it (the Log text, the log file).
class TextSettingFeed : public ParameterChangedCallback {
 public:
  TextSettingFeed(StringParameter& param, LogTextSetting& (*setting)()) : setting_(setting) {
    param.addCallback(this);
  }

  void parameterChanged(ConfigParameter* p, int priority) override {
    LogTextSetting& s = setting_();
    if (priority == 0) {
      String def = p->getDefaultValueStr();
      if (s.defaultValue() != def.str()) s.set(def.str(), 0);
    }
    const int inForce = p->getPriority();
    if (inForce > 0) {
      String value = p->getValueStr();
      if (!s.hasValue() || s.value() != value.str()) s.set(value.str(), inForce);
    } else if (s.hasValue()) {
      s.unset();
    }
  }

 private:
  LogTextSetting& (*setting_)();
};

class CompactLogFeed : public ParameterChangedCallback {
 public:
  void parameterChanged(ConfigParameter* p, int) override { setCompactLog(p->getValue() != 0); }
};

class LogKeepDaysFeed : public ParameterChangedCallback {
 public:
  void parameterChanged(ConfigParameter* p, int) override { setLogKeepDays(p->getValue()); }
};

class BadUtf8AssertFeed : public ParameterChangedCallback {
 public:
  void parameterChanged(ConfigParameter* p, int) override { setBadUtf8Assert(p->getValue() != 0); }
};

TextSettingFeed gLogFeed(gLogParam, logParam);
TextSettingFeed gLogDirFeed(gLogDirParam, logDirParam);
TextSettingFeed gLogFileFeed(gLogFileParam, logFileParam);

struct NumericFeeds {
  NumericFeeds() {
    gCompactLogParam.addCallback(&compact);
    gLogKeepDaysParam.addCallback(&keepDays);
    gBadUtf8AssertParam.addCallback(&badUtf8);
  }
  CompactLogFeed compact;
  LogKeepDaysFeed keepDays;
  BadUtf8AssertFeed badUtf8;
};
NumericFeeds gNumericFeeds;

}  // namespace

}  // namespace plat
