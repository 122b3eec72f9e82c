#include "print/svr/SModulePrint.h"

#include <algorithm>

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "print/CupsApi.h"
#include "print/svr/PrintParams.h"
#include "print/svr/printMessages.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"

namespace print {

namespace {

plat::LogSrc vlog("SModulePrint");

[[maybe_unused]] const int kTexts = registerMessages();

bool printingCanWork() {
  return backendAvailable() && cups::available();
}

}  // namespace

SModulePrint::SModulePrint(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("checkPrinterDriver", this);
  setEnabled(enableRemotePrintingParam().getTypedValue());
}

SModulePrint::~SModulePrint() {
  score::SModuleMgr* core = getCore();
  core->registerConnObserver(&ext_, false);
  tidy_.reset();
  ext_.setConnectionManager(nullptr);
  connMgr_.reset();
  core->getUiIpc()->removeReader(this);
}

void SModulePrint::configChanged(score::SModuleMgr*) {
  setEnabled(enableRemotePrintingParam().getTypedValue());
}

void SModulePrint::updateStatus(score::SModuleMgr*) {}

void SModulePrint::setEnabled(bool on) {
  if (!on) {
    getCore()->registerConnObserver(&ext_, false);
    return;
  }
  start();
  getCore()->registerConnObserver(&ext_, printingCanWork());
}

void SModulePrint::start() {
  if (!printingCanWork()) {
    vlog.status("Printing disabled - CUPS zel printer driver not available.");
    return;
  }
  if (connMgr_) return;
  UserSettingsCallback* settings = this;
  connMgr_ = std::make_unique<SPrintConnMgr>(&ext_, &allowChangeDefaultPrinterParam(), settings);
  desktopUserChanged(getCore());
  if (getCore()->getUiIpc()->isAttached()) uiConnected(true);
  tidy_ = AddRemPrinter::instance().beginTidy(
      [this](bool, uint32_t, std::exception_ptr) { tidy_.reset(); });
}

void SModulePrint::desktopUserChanged(score::SModuleMgr*) {
  if (!connMgr_) return;
  try {
    connMgr_->desktopUserSet();
  } catch (plat::Exception& e) {
    vlog.error("Error setting desktop user: %s", e.str());
  }
}

void SModulePrint::uiConnected(bool connected) {
  if (connected && connMgr_) connMgr_->updateDefaultPrinter(std::nullopt);
}

void SModulePrint::setDefaultPrinter(const std::optional<std::string>& queue) {
  io::MsgIpc* ui = getCore()->getUiIpc();
  if (!ui->isAttached()) return;
  vlog.status("set printer %s as default", queue ? queue->c_str() : "(none)");
  const std::string name = queue ? queue->substr(0, 255) : std::string();
  rdr::OutStreamV4& out = ui->writeMsg("defaultPrinter");
  out.writeU8(uint8_t(name.size()));
  out.writeBytes(name.data(), int(name.size()));
  out.endMsg(true);
}

bool SModulePrint::processMsg(const char*, rdr::InStream&, io::MsgIpc*) {
  return true;
}

}  // namespace print
