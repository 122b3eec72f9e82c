#pragma once

// Keeps the console enrolment alive while the server runs: re-reads it at
// start and on every reload, renews it at the console's renewal time,
// retries with a growing delay (5 s doubling to 300 s) while the console
// cannot be reached, and drops it when the console refuses it twice in a
// row or has been unreachable for longer than the retention after the
// renewal time. "Dlg/Conn/VLM" shows the enrolment meanwhile.
//
// The config and the API client belong to the feature and outlive the
// module; the module is the config's callback from its creation until it
// goes.

#include <stdint.h>

#include <memory>

#include "hosted/HostedBackoff.h"
#include "plat/ConfigParameter.h"
#include "plat/Timer.h"
#include "score/SModule.h"
#include "vlm/VlmApiClient.h"
#include "vlm/VlmConfig.h"
#include "vlm/VlmConnectivityStatus.h"

namespace vlm {

class SFeatureDeviceRegistration;

// 2419200 (28 days) unless set.
extern plat::S64Parameter vlmConfigRetentionPeriodSeconds;

// What to do after a failed renewal.
class RenewFailureHandler {
 public:
  virtual ~RenewFailureHandler();
  virtual void onConnectionError() = 0;
  virtual void onRemoveConfig() = 0;
};

class SModuleDeviceRegistration : public score::SModule,
                                  private DeviceRenewRequest::Callback,
                                  private VlmConfig::Callback,
                                  private RenewFailureHandler,
                                  private plat::Timer::Callback {
 public:
  static constexpr uint32_t kMaxRetrySecs = 300;

  // core, feature: not owned; both outlive the module. The first reload
  // runs on the next pass of the event loop.
  SModuleDeviceRegistration(score::SModuleMgr* core, SFeatureDeviceRegistration* feature);
  ~SModuleDeviceRegistration() override;

  // Re-reads the stored enrolment; what the load raises propagates.
  void reload() override;
  void addCoreStatus(bool value, plat::StrMap& properties) override;

  bool statusShown() const { return status_ != nullptr; }

 private:
  void deviceRenewed(DeviceRecord& record) override;
  void deviceRenewFailed(bool unreachable) override;
  void renewDue(VlmConfig* config) override;
  bool handleTimeout(plat::Timer* timer) override;
  void onConnectionError() override;
  void onRemoveConfig() override;
  void showStatus();

  VlmConfig& config();

  SFeatureDeviceRegistration* feature_;  // not owned
  std::unique_ptr<VlmConnectivityStatus> status_;
  std::shared_ptr<DeviceRenewRequest> renewing_;  // the last renewal started
  hosted::HostedBackoff backoff_;
  plat::Timer startTimer_;
  const int64_t retention_;  // 100-ns units
  // The last renewal was refused: a second refusal in a row drops the
  // enrolment, so one refusal from a console in trouble does not.
  bool refusedOnce_ = false;
};

}  // namespace vlm
