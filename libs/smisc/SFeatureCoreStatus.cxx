#include "smisc/SFeatureCoreStatus.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "product/init.h"
#include "rdr/InStream.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "score/SystemInfo.h"
#include "score/UiCommsWriter.h"
#include "smisc/smiscMessages.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

plat::LogSrc vlog("CoreStatus");

const int kTexts = registerMessages();

const bool kParams = [] {
  SModuleCoreStatus::disableTrayIconParam();
  SModuleCoreStatus::disableOptionsParam();
  SModuleCoreStatus::disableCloseParam();
  SModuleCoreStatus::quitOnCloseStatusDialogParam();
  SModuleCoreStatus::connNotifyTimeoutParam();
  SModuleCoreStatus::connNotifyAlwaysParam();
  SModuleCoreStatus::connNotifyStyleParam();
  return true;
}();

struct StyleWord {
  const char* word;
  uint32_t bit;
};
const StyleWord kStyleWords[] = {
    {"Movable", 2}, {"Closable", 4}, {"Minimizable", 8}, {"NoSystem", 16}};

// Above this many seconds the milliseconds no longer fit a signed 32 bits.
constexpr int kMaxNoticeSeconds = 2147483;

}  // namespace

plat::IntParameter& SModuleCoreStatus::disableTrayIconParam() {
  static plat::IntParameter p("DisableTrayIcon", plat::LocKey("smisc_corestatus_disable_trayicon"),
                              0, false, nullptr, 0, 2);
  return p;
}

plat::BoolParameter& SModuleCoreStatus::disableOptionsParam() {
  static plat::BoolParameter p("DisableOptions", plat::LocKey("smisc_corestatus_disable_options"),
                               false);
  return p;
}

plat::BoolParameter& SModuleCoreStatus::disableCloseParam() {
  static plat::BoolParameter p("DisableClose", plat::LocKey("smisc_corestatus_disable_close"),
                               false);
  return p;
}

plat::BoolParameter& SModuleCoreStatus::quitOnCloseStatusDialogParam() {
  static plat::BoolParameter p("QuitOnCloseStatusDialog",
                               plat::LocKey("smisc_corestatus_quitonclose"), false);
  return p;
}

plat::IntParameter& SModuleCoreStatus::connNotifyTimeoutParam() {
  static plat::IntParameter p("ConnNotifyTimeout",
                              plat::LocKey("smisc_corestatus_connnotify_timmeout"), 4, false,
                              nullptr, 0, INT_MAX);
  return p;
}

plat::BoolParameter& SModuleCoreStatus::connNotifyAlwaysParam() {
  static plat::BoolParameter p("ConnNotifyAlways",
                               plat::LocKey("smisc_corestatus_connnotifyalways"), false);
  return p;
}

plat::StringParameter& SModuleCoreStatus::connNotifyStyleParam() {
  static plat::StringParameter p("ConnNotifyStyle",
                                 plat::LocKey("smisc_corestatus_connnotifystyle"), "");
  return p;
}

uint8_t SModuleCoreStatus::iconState(int disableTrayIcon, int users, bool virtualMode) {
  if (disableTrayIcon == 2) return 2;
  if (users >= (virtualMode ? 2 : 1)) return 1;
  return disableTrayIcon == 1 ? 2 : 0;
}

uint32_t SModuleCoreStatus::noticeTimeMs(int seconds) {
  if (seconds > kMaxNoticeSeconds) return 2147483647u;
  return seconds > 0 ? uint32_t(seconds) * 1000u : 0u;
}

uint32_t SModuleCoreStatus::noticeStyle(bool always, const char* words) {
  uint32_t style = always ? 1 : 0;
  if (!words) return style;
  const char* p = words;
  while (*p) {
    const size_t len = strcspn(p, ", ");
    for (const StyleWord& w : kStyleWords)
      if (len > 0 && strlen(w.word) == len && strncasecmp(p, w.word, len) == 0) style |= w.bit;
    p += len;
    if (*p) p++;
  }
  return style;
}

SModuleCoreStatus::SModuleCoreStatus(score::SModuleMgr* core) : score::SModule(core) {
  (void)kTexts;
  (void)kParams;
  info_.database = core->getInfoDb();
  if (io::MsgIpc* ipc = core->getUiIpc()) {
    setIpc(ipc);
    ipc->addReader("resolveEvent", this);
  }
  score::StatusDb* info = info_.database;
  info->openNode("Dlg", 0, &info_, true);
  info->openNode("Dlg/Conn", 0, &info_, true);
  info->openNode("Dlg/ConnOther", 0, &info_, true);
  info->openNode("Dgn", 0, &info_, true);
  info->openNode("Dgn/Server", 1, &info_, true)->setText(os::getAppDisplayName(true));
  info->openNode("Dgn/Server/Build", 0, &info_, true)
      ->setText(product::versionLine.isNull() ? "" : product::versionLine.str());
  info->openNode("Dgn/System", 4, &info_, true)->setText("System");
  info->openNode("Dgn/Network", 5, &info_, true)->setText("Network Connectivity");
}

SModuleCoreStatus::~SModuleCoreStatus() {
  // The nodes point at this module's owner record.
  info_.database->removeNode("Dlg", &info_);
  info_.database->removeNode("Dgn", &info_);
}

void SModuleCoreStatus::updateStatus(score::SModuleMgr* core) {
  svr::SServerRfb* server = core->getServer();
  const int users = server ? server->authenticatedCount() : 0;
  const uint8_t icon =
      iconState(disableTrayIconParam().getValue(), users, score::getMode() == score::kModeVirtual);
  if (io::MsgIpc* ipc = core->getUiIpc()) {
    score::UiCommsWriter(ipc).updateCoreStatus(
        icon, disableOptionsParam().getValue() != 0, disableCloseParam().getValue() != 0,
        quitOnCloseStatusDialogParam().getValue() != 0,
        noticeTimeMs(connNotifyTimeoutParam().getValue()),
        noticeStyle(connNotifyAlwaysParam().getValue() != 0,
                    connNotifyStyleParam().getValueStr().str()));
  }
  refreshCounters();
}

void SModuleCoreStatus::refreshCounters() {
  score::StatusDb* info = info_.database;
  if (!info->findNode("Dgn/Server")) return;
  svr::SServerRfb* server = getCore()->getServer();
  const int users = server ? server->authenticatedCount() : 0;
  info->openNode("Dgn/Server/Conns", 3, &info_, true)->setTextf("Users connected: %d", users);
  info->openNode("Dgn/Server/Mode", 2, &info_, true)->setTextf("Mode: %s", score::getModeName());
  info->openNode("Dgn/Server/TotalConns", 6, &info_, true)
      ->setTextf("Connection attempts: %d", server ? server->securityStartedCount() : 0);
  info->openNode("Dgn/Server/SuccConns", 7, &info_, true)
      ->setTextf("Successful connections: %d", server ? server->authenticatedTotal() : 0);
  if (plat::ConfigParameter* capture = plat::Configuration::global()->findParam("CaptureMethod"))
    info->openNode("Dgn/Server/CaptureMethod", 9, &info_, true)
        ->setTextf("Capture Method: %d", capture->getValue());
  if (info->findNode("Dgn/System")) {
    plat::DString summary;
    score::appendSystemInfo(summary);
    info->openNode("Dgn/System/data", 0, &info_, true)->setText(summary.str());
  }
}

bool SModuleCoreStatus::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // A short body raises rdr::BlockException and the channel calls again
  // from the start of the body once more has arrived.
  plat::String path = in.readString8(true);
  resolveEvent(path.str());
  return true;
}

void SModuleCoreStatus::resolveEvent(const char* path) {
  // Events are the top-level nodes of the tree: a deeper path names none.
  if (!path || !*path || strchr(path, '/')) return;
  score::StatusEventDb* events = getCore()->getEventDb();
  std::unique_ptr<score::StatusEvent> event = events->getEvent(path);
  if (!event || event->recovery == score::StatusEvent::kRecoverNone) return;
  io::MsgIpc* ipc = getCore()->getUiIpc();
  switch (event->recovery) {
    case score::StatusEvent::kRecoverResolver:
      events->resolve(*event);
      return;
    case score::StatusEvent::kRecoverOptions:
      // The dialog shows the configuration as it stands now.
      getCore()->reload();
      if (ipc) score::UiCommsWriter(ipc).showOptions(event->resolver.str());
      return;
    default:
      if (!ipc) return;
      try {
        score::UiCommsWriter(ipc).resolveEvent(path);
      } catch (plat::Exception& e) {
        vlog.status("Cannot ask the UI to resolve %s: %s", path, e.message());
        ipc->close(true);
      }
      return;
  }
}

SFeatureCoreStatus::SFeatureCoreStatus(score::SFeatureManager* manager)
    : score::SFeature("CoreStatus", manager) {}

score::SModule* SFeatureCoreStatus::createModule(score::SModuleMgr* core) {
  return new SModuleCoreStatus(core);
}

}  // namespace smisc
