#include "fops/svr/SModuleFops.h"

#include "fops/svr/fopsMessages.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/LogSrc.h"
#include "score/DesktopOwner.h"
#include "score/SModuleMgr.h"

namespace fops {

namespace {

[[maybe_unused]] const int kTexts = registerMessages();

plat::LogSrc vlog("SModuleFops");

plat::BoolParameter useLegacy("UseLegacyFileTransfer", plat::LocKey("fops_legacy_file_transfer_param"),
                              false);
plat::BoolParameter disableAtLockScreen("DisableFileTransferAtLockScreen",
                                        plat::LocKey("fops_disable_ft_at_lock_screen_param"),
                                        false);
plat::BoolParameter auditAllFiles("FtAuditAllFiles",
                                  "Whether to audit every file within a folder transfer", true);

// "ShareFiles" belongs to the share-protocol module; without it, sharing
// counts as allowed, its default.
bool shareFiles() {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam("ShareFiles");
  return !p || p->getValue() != 0;
}

}  // namespace

plat::BoolParameter& SModuleFops::useLegacyFileTransferParam() {
  return useLegacy;
}

plat::BoolParameter& SModuleFops::disableAtLockScreenParam() {
  return disableAtLockScreen;
}

plat::BoolParameter& SModuleFops::auditAllFilesParam() {
  return auditAllFiles;
}

SModuleFops::SModuleFops(score::SModuleMgr* core)
    : score::SModule(core),
      relay_(core->getUserHelper(), core->getUiIpc(), this),
      desktopUid_(score::getDesktopUid()) {
  useLegacy.addCallback(this);
  updateExtensions();
}

SModuleFops::~SModuleFops() {
  relay_.closeAll();
  getCore()->registerConnObserver(&relay_, false);
  getCore()->registerConnObserver(&supported_, false);
  useLegacy.removeCallback(this);
}

bool SModuleFops::relayEnabled() const {
  return !useLegacy.getTypedValue() && shareFiles() && score::hasDesktopUid() &&
         !(disableAtLockScreen.getTypedValue() && desktopLocked_);
}

void SModuleFops::updateExtensions() {
  getCore()->registerConnObserver(&supported_, !useLegacy.getTypedValue());
  const bool enabled = relayEnabled();
  if (!enabled) relay_.closeAll();
  getCore()->registerConnObserver(&relay_, enabled);
}

void SModuleFops::configChanged(score::SModuleMgr*) {
  updateExtensions();
}

void SModuleFops::desktopUserChanged(score::SModuleMgr*) {
  // The programs act with the rights of the user they were started as:
  // the viewers of another owner's desktop must not keep them.
  if (score::getDesktopUid() != desktopUid_) relay_.closeAll();
  desktopUid_ = score::getDesktopUid();
  updateExtensions();
}

void SModuleFops::desktopStateChanged(bool locked) {
  desktopLocked_ = locked;
  updateExtensions();
}

void SModuleFops::parameterChanged(plat::ConfigParameter*, int) {
  updateExtensions();
}

void SModuleFops::fileTransferComplete(svr::SConn*, const TransferComplete& record) {
  // A folder's own completion carries a zero id half; its files are
  // audited one by one only when asked.
  if (!auditAllFiles.getTypedValue() && record.first != 0 && record.second != 0) return;
  vlog.info("File transfer %s device: name=%s size=%llu", record.toDevice ? "to" : "from",
            record.fileName.c_str(), static_cast<unsigned long long>(record.size));
}

}  // namespace fops
