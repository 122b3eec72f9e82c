#include "vlm/SModuleDeviceRegistration.h"

#include <climits>
#include <cstring>

#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "score/SModuleMgr.h"
#include "vlm/SFeatureDeviceRegistration.h"
#include "vlm/VlmParams.h"

namespace vlm {

namespace {

plat::LogSrc vlog("SModuleDeviceRegistration");
plat::LogSrc rlog("RenewFailureHandler");

constexpr int64_t kUnitsPerSecond = 10000000;

}  // namespace

plat::S64Parameter vlmConfigRetentionPeriodSeconds("_VlmConfigRetentionPeriodSeconds", "",
                                                   2419200);

RenewFailureHandler::~RenewFailureHandler() = default;

SModuleDeviceRegistration::SModuleDeviceRegistration(score::SModuleMgr* core,
                                                     SFeatureDeviceRegistration* feature)
    : score::SModule(core),
      feature_(feature),
      startTimer_(this),
      retention_(vlmConfigRetentionPeriodSeconds.getValue64() * kUnitsPerSecond) {
  config().setCallback(this);
  startTimer_.start(0);
}

SModuleDeviceRegistration::~SModuleDeviceRegistration() {
  startTimer_.stop();
  status_.reset();
  // Neither a renewal still running nor a later timer of the config may
  // reach a destroyed module.
  if (renewing_) renewing_->dropCallback();
  if (config().callback() == this) config().setCallback(nullptr);
}

VlmConfig& SModuleDeviceRegistration::config() {
  return feature_->config();
}

void SModuleDeviceRegistration::reload() {
  config().load();
  if (!config().isAvailable()) {
    vlog.debug("Not registered with VLM");
    status_.reset();
    return;
  }
  config().startRenewTimer();
  if (config().renewalTime() > plat::TimerClock::wall()) {
    plat::String id = config().deviceId();
    vlog.debug("Registered with VLM with deviceId [%s]", id.str());
    showStatus();
  } else {
    vlog.debug("VLM device registration has expired");
  }
}

void SModuleDeviceRegistration::showStatus() {
  auto next = std::make_unique<VlmConnectivityStatus>(getCore()->getInfoDb());
  status_ = std::move(next);
}

void SModuleDeviceRegistration::addCoreStatus(bool, plat::StrMap& properties) {
  for (const plat::StringParameter* p : {&vlmHost, &vlmCerts}) {
    plat::String value = p->getValueStr();
    const char* text = value.str() ? value.str() : "";
    const char* now = properties.getValue(p->getName());
    if (!now || strcmp(now, text) != 0) properties.set(p->getName(), text);
  }
}

bool SModuleDeviceRegistration::handleTimeout(plat::Timer*) {
  reload();
  return false;
}

void SModuleDeviceRegistration::renewDue(VlmConfig*) {
  // A timer armed before the enrolment went (a -leavevlm and its reload).
  if (!config().isAvailable()) return;
  vlog.status("Refresh device");
  plat::String id = config().deviceId();
  plat::String password = config().password();
  if (renewing_) renewing_->dropCallback();
  renewing_ = DeviceRenewRequest::create(&feature_->client(), this, id.str(), password.str());
  password.assign(nullptr);
  renewing_->start();
}

void SModuleDeviceRegistration::deviceRenewed(DeviceRecord& record) {
  vlog.status("Device renew succeeded.");
  if (!config().isAvailable()) {
    // Removed while the renewal ran: the answer must not bring it back.
    status_.reset();
    return;
  }
  refusedOnce_ = false;
  // The password given at the join stays in force.
  record.password = config().password();
  plat::MBuf<unsigned char> stored = VlmConfig::storedForm(record);
  plat::String text(reinterpret_cast<const char*>(stored.data()), stored.length());
  config().saveText(text.str());
  text.assign(nullptr);
  config().startRenewTimer();
  getCore()->configChanged();
  showStatus();
  backoff_.reset();
}

void SModuleDeviceRegistration::deviceRenewFailed(bool unreachable) {
  vlog.status("Failed to renew this device.");
  if (!config().isAvailable()) {
    config().remove();
    status_.reset();
    return;
  }
  if (!unreachable) {
    if (refusedOnce_) {
      rlog.status("Rejected by VLM server");
      refusedOnce_ = false;
      onRemoveConfig();
      return;
    }
    // One refusal may come from a console being restarted: ask once more
    // after a back-off before giving the enrolment up.
    rlog.status("Rejected by VLM server, asking once more");
    refusedOnce_ = true;
    onConnectionError();
    return;
  }
  refusedOnce_ = false;
  const int64_t now = plat::TimerClock::wall();
  const int64_t renewal = config().renewalTime();
  if (now < renewal || now < renewal + retention_)
    onConnectionError();
  else
    onRemoveConfig();
}

void SModuleDeviceRegistration::onConnectionError() {
  const uint32_t delay = backoff_.next(kMaxRetrySecs);
  const int ms = delay > 2147483u ? INT_MAX : int(delay) * 1000;
  config().startRetryTimer(ms);
  rlog.status("Connection error, will re-try in %d seconds.", int(delay));
}

void SModuleDeviceRegistration::onRemoveConfig() {
  rlog.status("Removing config");
  if (config().isAvailable()) {
    config().remove();
    status_.reset();
  }
}

}  // namespace vlm
