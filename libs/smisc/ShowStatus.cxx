#include "smisc/ShowStatus.h"

#include <strings.h>

#include <cstring>

#include "io/CtrlComms.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "score/SModuleMgr.h"
#include "score/UiComms.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/SFeatureInstanceControl.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

}  // namespace

SModuleShowStatus::SModuleShowStatus(score::SModuleMgr* core, bool statusWanted)
    : score::SModule(core), statusWanted_(statusWanted) {
  if (io::CtrlComms* ctrl = core->getCtrlComms()) {
    ctrl->addReader(kMsgShowStatus, this);
    ctrl->addReader(kMsgShowStatusDialog, this);
  }
}

SModuleShowStatus::~SModuleShowStatus() {
  if (io::CtrlComms* ctrl = getCore()->getCtrlComms()) ctrl->removeReader(this);
}

bool SModuleShowStatus::processMsg(const char* name, rdr::InStream&, io::MsgIpc*) {
  if (std::strcmp(name, kMsgShowStatus) == 0)
    statusWanted_ = true;
  else
    dialogWanted_ = true;
  io::MsgIpc* ui = getCore()->getUiIpc();
  if (ui && ui->isAttached()) deliver();
  return true;
}

void SModuleShowStatus::uiConnected(bool connected) {
  if (connected) deliver();
}

void SModuleShowStatus::deliver() {
  const bool status = statusWanted_, dialog = dialogWanted_;
  statusWanted_ = dialogWanted_ = false;
  if (status) getCore()->showStatusDialog();
  if (dialog)
    if (score::UiComms* ui = getCore()->getUiComms()) ui->showStatusDialog();
}

FeatureShowStatus::FeatureShowStatus(score::SFeatureManager* manager)
    : score::SFeature("ShowStatus", manager) {}

bool FeatureShowStatus::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-showstatus") != 0) return false;
  setShowStatusFlag(true);
  return true;
}

void FeatureShowStatus::printOptionUsage(FILE* out, bool) {
  plat::DString text(plat::kFmt, "  -showstatus             %s",
                     loc::translate("smisc_showstatus_usage"));
  loc::formatHelpText(text, 79, 26);
  fprintf(out, "%s\n", text.str());
}

score::SModule* FeatureShowStatus::createModule(score::SModuleMgr* core) {
  return new SModuleShowStatus(core, showStatusFlag());
}

}  // namespace smisc
