#include "score/SModule.h"

namespace score {

void SModule::configChanged(SModuleMgr*) {}
void SModule::updateStatus(SModuleMgr*) {}
void SModule::desktopStarted(bool, SModuleMgr*) {}
void SModule::desktopUserChanged(SModuleMgr*) {}
void SModule::desktopStateChanged(bool) {}
void SModule::reload() {}
void SModule::uiConnected(bool) {}
bool SModule::showStatusDialog() {
  return false;
}
void SModule::uiActivated() {}
void SModule::uiLocaleChanged() {}
void SModule::serverEvent() {}
void SModule::permissionsChanged(svr::SConn*, const kxauth::Permissions&) {}
void SModule::addCoreStatus(bool, plat::StrMap&) {}

}  // namespace score
