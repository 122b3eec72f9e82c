#include "updatenotification/SModuleUpdateNotification.h"

#include <string.h>

#include "crypto/Sha.h"
#include "http/HttpHelpers.h"
#include "kxutil/ConfigStore.h"
#include "loc/Format.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "os/PersistentStore.h"
#include "os/SystemInfo.h"
#include "plat/BinToHex.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "plat/utf8.h"
#include "rdr/PseudoRandomStream.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "score/UiComms.h"
#include "updatenotification/updatenotificationMessages.h"

namespace updatenotification {

namespace {

const int gRegistered = registerMessages();

plat::LogSrc vlog("SModuleUpdateNotification");

plat::IntParameter enableAutoUpdateChecks(
    "EnableAutoUpdateChecks", plat::LocKey("updatenotification_param_enable_autoupdatechecks"), 2,
    false, nullptr, 0, 2);
plat::BoolParameter enableManualUpdateChecks(
    "EnableManualUpdateChecks", plat::LocKey("updatenotification_param_enable_manualupdatechecks"),
    true);
// No update service exists for this product yet: set the address of one to
// enable checks.
plat::StringParameter updateNotificationUrl("_UpdateNotificationUrl", "URL for update service", "");
plat::IntParameter updateCheckFrequencyDays(
    "UpdateCheckFrequencyDays", plat::LocKey("updatenotification_param_updatecheckfrequencydays"),
    1, false, nullptr, 1, 2147483647);
plat::S64Parameter lastUpdateCheckSuccessTime("_LastUpdateCheckSuccessTime",
                                              "Time of the last successful update check", 0);
plat::S64Parameter lastUpdateCheckTime("_LastUpdateCheckTime", "Time of the last update check", 0);
plat::BoolParameter suppressAnlPrompt("_SuppressAnlPrompt", "", false, true);

constexpr int64_t kOverdueLimitDays = 30;
const int kOverdueDays[] = {365, 300, 250, 200, 150, 120, 90, 60, 30};

// Set at priority 10 and saved at once; a failure to save is ignored.
void saveParameter(const plat::ConfigParameter& p) {
  if (!kxutil::ConfigStore::instance) return;
  try {
    kxutil::ConfigStore::instance->saveParameter(p);
  } catch (plat::Exception& e) {
    vlog.debug("Cannot save %s: %s", p.getName(), e.str());
  }
}

void setTime(plat::S64Parameter& p, int64_t t) {
  p.setValue64(t, 10);
  saveParameter(p);
}

int64_t now() {
  return plat::TimerClock::wall();
}

plat::ConfigParameter* analyticsParameter() {
  return plat::Configuration::global()->findParam("EnableAnalytics", true);
}

std::string userSuffix(const std::string& name) {
  if (name.empty()) return ":XXXXXXXXXXXXXXXXXXXX";
  crypto::Sha sha(256);
  sha.update(name.size(), name.data());
  unsigned char digest[32];
  sha.final(digest, sizeof(digest));
  plat::String hex = plat::String::adopt(plat::binToHex(10, digest));
  return std::string(":") + hex.str();
}

}  // namespace

std::string cleanDesktopEnvironment(const std::string& text) {
  if (!plat::isValidUtf8(text.data(), text.data() + text.size())) return std::string();
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) continue;
    out.push_back(c);
  }
  return out;
}

SModuleUpdateNotification::SModuleUpdateNotification(score::SModuleMgr* core,
                                                     UpdateNotificationEnv env)
    : score::SModule(core),
      core_(core),
      env_(std::move(env)),
      store_(env_.store ? env_.store : &os::PersistentStore::instance()),
      client_(this, env_.makeLookup ? env_.makeLookup() : nullptr),
      infoOwner_{core->getInfoDb(), true},
      eventOwner_{core->getEventTree(), true},
      checkTimer_(this),
      promptTimer_(this) {
  if (io::MsgIpc* ui = core_->getUiIpc()) {
    setIpc(ui);
    for (const char* name : {"startManualCheck", "cancelManualCheck", "queryAutoCheckResult",
                             "clearUpdates", "desktopEnv"})
      ui->addReader(name, this);
  }
  if (env_.hostId) hostId_ = env_.hostId();
}

SModuleUpdateNotification::~SModuleUpdateNotification() {
  checkTimer_.stop();
  promptTimer_.stop();
  client_.cancel();
  if (ipc) ipc->removeReader(this);
}

plat::String SModuleUpdateNotification::getServiceUrl() {
  plat::String url = updateNotificationUrl.getTypedValue();
  if (url.isNull() || url.get()[0] == '\0') return plat::String();
  return url;
}

std::string SModuleUpdateNotification::requestBody() const {
  std::string body = "id=" + hostId_ + "&inst=" + score::getModeName();
  switch (score::getMode()) {
    case score::kModeUser:
      body += userSuffix(env_.userName ? env_.userName() : os::getUserName(false).str());
      break;
    case score::kModeVirtual:
      body += ":" + std::to_string(core_->getDisplayNumber());
      break;
    default:
      break;
  }
  return body + "&d=1&lx=20220101";
}

void SModuleUpdateNotification::scheduleNextCheck() {
  int n = updateCheckFrequencyDays.getTypedValue();
  vlog.debug("Schedule next check in %d day%s", n, n > 1 ? "s" : "");
  checkTimer_.start(now() + int64_t(n) * plat::kTimeDay);
}

void SModuleUpdateNotification::scheduleFromLastCheck() {
  if (checkTimer_.isArmed()) return;
  int64_t n = updateCheckFrequencyDays.getTypedValue();
  int64_t elapsed = (now() - lastUpdateCheckTime.getValue64()) / plat::kTimeSecond;
  if (n * 86400 < elapsed)
    checkTimer_.start(0);
  else
    scheduleNextCheck();
}

void SModuleUpdateNotification::configChanged(score::SModuleMgr*) {
  int mode = enableAutoUpdateChecks.getTypedValue();
  if (mode == 1) {
    if (!client_.inFlight()) scheduleFromLastCheck();
    return;
  }
  if (eventOwner_.database)
    eventOwner_.database->removeNode("UpdateNotificationOverdue", &eventOwner_);
  if (mode == 0) vlog.debug("Disable update checks");
  checkTimer_.stop();
}

void SModuleUpdateNotification::absoluteTimerFired(plat::AbsoluteTimer* timer) {
  if (timer == &checkTimer_) {
    sendRequest();
    if (!checkTimer_.isArmed()) scheduleNextCheck();
    return;
  }
  bool updates = askUpdates(), usage = askUsage();
  if (!updates && !usage) return;
  if (io::MsgIpc* ui = core_->getUiIpc()) {
    try {
      rdr::OutStreamV4& os = ui->writeMsg("queryAutoUpdateChecks");
      os.writeU8(updates ? 1 : 0);
      os.writeU8(usage ? 1 : 0);
      os.endMsg(true);
    } catch (plat::Exception& e) {
      vlog.error("%s", e.str());
    }
  }
  promptTimer_.stop();
}

void SModuleUpdateNotification::sendRequest() {
  checkTimer_.stop();
  vlog.debug("Send request");
  try {
    std::string body = requestBody();
    client_.post(int(body.size()), body.data());
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
    sendNoResult();
  }
}

void SModuleUpdateNotification::sendNoResult() {
  io::MsgIpc* ui = core_->getUiIpc();
  if (!ui) return;
  try {
    rdr::OutStreamV4& os = ui->writeMsg("updateResult");
    os.writeU8(0);
    os.endMsg(true);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

void SModuleUpdateNotification::updateCheckSucceeded(UpdateNotificationClient*, int length,
                                                     const unsigned char* body) {
  int64_t t = now();
  setTime(lastUpdateCheckTime, t);
  vlog.debug("Parse notification");
  bool ok = notification_.parse(body, length, false);
  publishResult();
  storeNotification();
  if (ok) {
    vlog.debug("Update check has succeeded (%d)", length);
    setTime(lastUpdateCheckSuccessTime, t);
  } else {
    vlog.error("Message had errors");
    sendNoResult();
  }
  updateCheckStatus();
  if (enableAutoUpdateChecks.getTypedValue() == 1) scheduleNextCheck();
}

void SModuleUpdateNotification::updateCheckFailed(UpdateNotificationClient*,
                                                  const plat::Exception& e) {
  vlog.debug("Update check has failed. Error was '%s'", e.str());
  int64_t last = lastUpdateCheckTime.getValue64();
  bool previousSucceeded = last != 0 && last == lastUpdateCheckSuccessTime.getValue64();
  setTime(lastUpdateCheckTime, now());
  updateCheckStatus();
  sendNoResult();
  if (enableAutoUpdateChecks.getTypedValue() != 1) return;
  if (!previousSucceeded) {
    scheduleNextCheck();
    return;
  }
  unsigned h;
  if (env_.randomBelow) {
    h = env_.randomBelow(24);
  } else {
    rdr::PseudoRandomStream random{uint64_t(now())};
    h = rdr::readRandomBelow(random, 24);
  }
  if (h)
    vlog.debug("Retry check in %d hours", int(h));
  else
    vlog.debug("Retry check");
  // A time already past fires on the next pass.
  checkTimer_.start(h ? now() + int64_t(h) * plat::kTimeHour : 0);
}

void SModuleUpdateNotification::updateCheckStatus() {
  int64_t last = lastUpdateCheckTime.getValue64();
  if (last == 0) return;
  std::string locale = uiLocale();
  loc::LocaleSetter setter(locale.empty() ? nullptr : locale.c_str());
  int64_t success = lastUpdateCheckSuccessTime.getValue64();
  plat::DString when;
  plat::formatIsoTimeUtc(when, last, false);
  std::string t = when.str();
  if (t != "<date error>") t += "Z";
  plat::DString text;
  if (last == success) {
    text.appendf("Update check succeeded on %s", t.c_str());
  } else {
    text.appendf("Update check failed on %s", t.c_str());
    if (success) {
      plat::DString s;
      plat::formatIsoTimeUtc(s, success, false);
      text.appendf("\nLast successful update check on %sZ", s.str());
    }
  }
  if (infoOwner_.database) {
    try {
      // The diagnostics branch is the core's; made here only when missing.
      score::StatusDb& info = *infoOwner_.database;
      if (!info.findNode("Dgn")) info.openNode("Dgn", 1, &infoOwner_, false);
      if (!info.findNode("Dgn/Server")) info.openNode("Dgn/Server", 1, &infoOwner_, false);
      score::StatusDb::NodeRef node =
          info.openNode("Dgn/Server/UpdateNotification", 10, &infoOwner_, true);
      node->setData("text", text.str());
    } catch (plat::Exception& e) {
      vlog.error("%s", e.str());
    }
  }
  if (success == 0) return;
  int64_t elapsed = (now() - success) / plat::kTimeSecond;
  int days = 0;
  for (int d : kOverdueDays) {
    if (int64_t(d) * 86400 < elapsed) {
      days = d;
      break;
    }
  }
  static_assert(kOverdueLimitDays == 30);
  score::StatusEventDb* events = core_->getEventDb();
  if (days > 0 && enableAutoUpdateChecks.getTypedValue() == 1) {
    vlog.error("Last checked for updates more than %d days ago", days);
    if (!events) return;
    score::StatusEvent event;
    event.name.assign("UpdateNotificationOverdue");
    loc::FormatArg arg{int32_t(days)};
    plat::String title, description;
    loc::format(
        title,
        loc::translate("updatenotification_event_overduecheck_title", __FILE__, __LINE__, true),
        &arg);
    loc::format(
        description,
        loc::translate("updatenotification_event_overduecheck_desc", __FILE__, __LINE__, true),
        &arg);
    event.title.assign(title.str());
    event.description.assign(description.str());
    event.solution.assign(loc::translate("updatenotification_event_overduecheck_sol"));
    event.severity = 1;
    event.recovery = 5;
    event.resolver.assign("UpdateNotification");
    event.recFlags = 0;
    events->raiseEvent(&eventOwner_, event);
  } else if (eventOwner_.database) {
    eventOwner_.database->removeNode("UpdateNotificationOverdue", &eventOwner_);
  }
}

void SModuleUpdateNotification::updateStatus(score::SModuleMgr*) {
  if (io::MsgIpc* ui = core_->getUiIpc()) {
    try {
      rdr::OutStreamV4& os = ui->writeMsg("enableManualUpdateChecks");
      os.writeU8(enableManualUpdateChecks.getTypedValue() && !getServiceUrl().isNull() ? 1 : 0);
      os.endMsg(true);
    } catch (plat::Exception& e) {
      vlog.error("%s", e.str());
    }
  }
  updateCheckStatus();
}

bool SModuleUpdateNotification::askUpdates() const {
  return enableAutoUpdateChecks.getTypedValue() == 2 && enableAutoUpdateChecks.getPriority() <= 10;
}

bool SModuleUpdateNotification::askUsage() const {
  // Without the usage-data setting there is nothing to ask.
  plat::ConfigParameter* analytics = analyticsParameter();
  return analytics && analytics->getPriority() <= 9 && !suppressAnlPrompt.getTypedValue();
}

void SModuleUpdateNotification::uiActivated() {
  if ((askUpdates() || askUsage()) && !promptTimer_.isArmed())
    promptTimer_.start(now() + 5 * plat::kTimeSecond);
}

std::string SModuleUpdateNotification::uiLocale() const {
  if (env_.uiLocale) return env_.uiLocale();
  score::UiComms* ui = core_->getUiComms();
  return ui ? ui->getUiLocale() : std::string();
}

void SModuleUpdateNotification::uiLocaleChanged() {
  try {
    plat::MBuf<unsigned char> stored;
    if (!store_->get("updates", stored)) return;
    vlog.debug("Parse notification");
    notification_.parse(stored.data(), stored.length(), true);
    publishResult();
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

bool SModuleUpdateNotification::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  if (strcmp(name, "startManualCheck") == 0) {
    if (enableManualUpdateChecks.getTypedValue())
      sendRequest();
    else
      vlog.error("Invalid manual update check");
  } else if (strcmp(name, "cancelManualCheck") == 0) {
    client_.cancel();
  } else if (strcmp(name, "queryAutoCheckResult") == 0) {
    int updates = in.readU8();
    int usage = in.readU8();
    bool changed = false;
    if (askUpdates()) {
      enableAutoUpdateChecks.setValue(updates ? 1 : 0, 10);
      saveParameter(enableAutoUpdateChecks);
      changed = true;
    }
    if (askUsage()) {
      plat::ConfigParameter* analytics = analyticsParameter();
      analytics->setValue(usage ? 1 : 0, 10);
      saveParameter(*analytics);
      changed = true;
    }
    if (changed) core_->configChanged();
    if (enableAutoUpdateChecks.getTypedValue() == 1) sendRequest();
  } else if (strcmp(name, "clearUpdates") == 0) {
    vlog.debug("Parse notification");
    notification_.parse(nullptr, 0, false);
    publishResult();
    storeNotification();
  } else if (strcmp(name, "desktopEnv") == 0) {
    // Missing text reads as empty.
    std::string text;
    if (!in.atEnd()) text = in.readStdString8();
    // The text comes from the less privileged UI program and becomes part
    // of every request's User-Agent: no control characters, only UTF-8.
    text = cleanDesktopEnvironment(text);
    http::setDesktopEnvironment(text.empty() ? nullptr : text.c_str());
  }
  return true;
}

void SModuleUpdateNotification::publishResult() {
  std::string locale = uiLocale();
  const NotificationMessage* m = notification_.findMessage(locale.c_str());
  if (m && !m->actions.empty()) {
    sendResult(notification_.type, notification_.level, m, &m->actions.front());
    return;
  }
  if (!notification_.empty())
    vlog.error("Could not find message for locale '%s'", locale.c_str());
  else
    vlog.debug("No update");
  sendResult(0, 0, nullptr, nullptr);
}

void SModuleUpdateNotification::sendResult(int type, int level, const NotificationMessage* message,
                                           const NotificationAction* action) {
  if (io::MsgIpc* ui = core_->getUiIpc()) {
    try {
      rdr::OutStreamV4& os = ui->writeMsg("updateResult");
      os.writeU8(1);
      os.writeU8(uint8_t(type));
      if (type > 0) {
        os.writeU8(uint8_t(level));
        os.writeString32(message ? message->description.str() : "");
        os.writeU8(action ? 1 : 0);
        if (action) {
          os.writeString32(action->data.str());
          // The UI's field holds 255 bytes: cut before a character, not in it.
          const char* address = action->address.str();
          size_t n = utf8PrefixLength(address, 255);
          os.writeU8(uint8_t(n));
          os.writeBytes(address, int(n));
        }
      }
      os.endMsg(true);
    } catch (plat::Exception& e) {
      vlog.error("%s", e.str());
    }
  }
  if (eventOwner_.database) eventOwner_.database->removeNode("UpdateNotification", &eventOwner_);
  score::StatusEventDb* events = core_->getEventDb();
  if (action && message && events) {
    score::StatusEvent event;
    event.name.assign("UpdateNotification");
    event.title.assign(message->title.str());
    event.description.assign(message->description.str());
    event.solution.assign(action->data.str());
    event.severity = level == 1 ? 1 : 0;
    if (!action->address.isNull())
      event.setRecovery(score::StatusEvent::kRecoverHelp, action->address.get(), 0);
    events->raiseEvent(&eventOwner_, event);
  }
}

void SModuleUpdateNotification::storeNotification() {
  try {
    if (notification_.empty()) {
      vlog.debug("Clear store");
      store_->remove("updates");
      return;
    }
    vlog.debug("Updating store");
    plat::String text = notification_.toJson();
    if (text.isNull()) throw plat::Exception("Cannot write JSON data");
    store_->set("updates", plat::MBuf<unsigned char>(
                               reinterpret_cast<const unsigned char*>(text.get()), text.length()));
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
  }
}

}  // namespace updatenotification
