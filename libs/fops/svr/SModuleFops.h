#pragma once

#include "fops/svr/SFopsConnProcess.h"
#include "fops/svr/SFopsExtViaHelper.h"
#include "fops/svr/SFopsSupportedExtension.h"
#include "plat/ParameterChangedCallback.h"
#include "score/SModule.h"

namespace plat {
class BoolParameter;
}

namespace fops {

// The file-operations relay of one server core: owns the "SFopsSupported"
// announcement and the "SFops" relay and offers each while it applies.
class SModuleFops : public score::SModule,
                    public plat::ParameterChangedCallback,
                    public SFopsConnProcess::AuditCallback {
 public:
  // core: not owned; outlives the module.
  explicit SModuleFops(score::SModuleMgr* core);
  ~SModuleFops() override;

  // Offers or withdraws both extensions as the settings and the desktop's
  // state say; withdrawing the relay tells its viewers "ClientClose".
  void updateExtensions();
  // Whether file transfer by fops is possible now.
  bool relayEnabled() const;

  void configChanged(score::SModuleMgr* core) override;
  void desktopUserChanged(score::SModuleMgr* core) override;
  void desktopStateChanged(bool locked) override;
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;
  void fileTransferComplete(svr::SConn* conn, const TransferComplete& record) override;

  SFopsExtViaHelper& relay() { return relay_; }
  bool desktopLocked() const { return desktopLocked_; }

  static plat::BoolParameter& useLegacyFileTransferParam();
  static plat::BoolParameter& disableAtLockScreenParam();
  static plat::BoolParameter& auditAllFilesParam();

 private:
  SFopsExtViaHelper relay_;
  SFopsSupportedExtension supported_;
  bool desktopLocked_ = false;
  // The desktop user the running programs were started as.
  int desktopUid_;
};

}  // namespace fops
