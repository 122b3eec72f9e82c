#include "hostedremoteaccess/SModuleCloudJoin.h"

#include <cstring>
#include <string>

#include "hosted/HostedException.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "hostedremoteaccess/impl/ModuleStatus.h"
#include "http/HttpHelpers.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "score/UiComms.h"

namespace hostedremoteaccess {
namespace {

using impl::localFormat;
using impl::localText;

plat::LogSrc vlog("SModuleCloudJoin");

const int kTexts = registerMessages();

constexpr const char* kEventName = "CloudJoin";
constexpr const char* kNetworkEventName = "CloudAccess";

score::StatusEvent event(const char* name, const std::string& title, const std::string& description,
                         const std::string& solution, int severity) {
  score::StatusEvent e;
  e.name.assign(name);
  e.title.assign(title.c_str());
  e.description.assign(description.c_str());
  e.solution.assign(solution.c_str());
  e.severity = severity;
  return e;
}

std::string isoTime(int64_t t) {
  plat::DString out;
  plat::formatIsoTimeUtc(out, t, true);
  return out.str();
}

}  // namespace

score::StatusEvent getNetworkErrorStatusEvent(const hosted::HostedException& failure) {
  const char* k = failure.proxyKind() ? failure.proxyKind() : "";
  std::string description, solution;
  if (*k) description = localText("hostedremoteaccess_proxy_desc1");
  if (strcmp(k, "AuthenticationUnsupported") == 0) {
    description += " " + localText("hostedremoteaccess_proxy_desc2_unsupported_pass");
    solution = localText("hostedremoteaccess_proxy_sol_reconfigure");
  } else if (strcmp(k, "BadProtocol") == 0) {
    description += " " + localText("hostedremoteaccess_proxy_desc2_protocol");
    solution = localText("hostedremoteaccess_proxy_sol_reconfigure");
  } else if (strcmp(k, "ConnectDenied") == 0) {
    description += " " + localText("hostedremoteaccess_proxy_desc2_permissions");
    solution = localText("hostedremoteaccess_proxy_sol_reconfigure") + " " +
               localText("hostedremoteaccess_proxy_sol_reconfigure_proxy");
  }
  if (strcmp(k, "AuthenticationFailed") == 0) {
    description += " " + localText("hostedremoteaccess_proxy_desc2_auth_failed");
    solution += localText("hostedremoteaccess_proxy_sol_auth_required");
  } else if (strcmp(k, "AuthenticationRequired") == 0) {
    solution += localText("hostedremoteaccess_proxy_sol_auth_required");
  }
  if (!solution.empty()) {
    score::StatusEvent e = event(kNetworkEventName, localText("hostedremoteaccess_err_gen_title"),
                                 description, solution, score::StatusEvent::kError);
    e.setRecovery(score::StatusEvent::kRecoverOptions, "connections", 0);
    return e;
  }
  return event(kNetworkEventName, localText("hostedremoteaccess_err_network_title"),
               localText("hostedremoteaccess_err_network_desc"),
               localText("hostedremoteaccess_err_network_sol"), score::StatusEvent::kWarning);
}

SModuleCloudJoin::AccessCallback::~AccessCallback() = default;

SModuleCloudJoin::SModuleCloudJoin(score::SModuleMgr* core, JoinMgr* joinMgr,
                                   std::function<void()> reload)
    : score::SModule(core), joinMgr_(joinMgr), reload_(std::move(reload)) {
  (void)kTexts;
  info_.database = core->getInfoDb();
  events_.database = core->getEventDb();
  core->getUiIpc()->addReader("refreshCloudStatus", this);
}

SModuleCloudJoin::~SModuleCloudJoin() {
  getCore()->getUiIpc()->removeReader(this);
  removeNodes();
  removeEvents();
}

void SModuleCloudJoin::removeNodes() {
  if (info_.database) info_.database->removeNode("Dgn/Cloud", &info_);
}

void SModuleCloudJoin::removeEvents() {
  if (!events_.database) return;
  events_.database->removeNode(kEventName, &events_);
  events_.database->removeNode(kNetworkEventName, &events_);
}

void SModuleCloudJoin::raise(const score::StatusEvent& e) {
  getCore()->getEventDb()->raiseEvent(&events_, e);
}

void SModuleCloudJoin::updateStatus(score::SModuleMgr*) {
  if (const char* error = joinMgr_->initError()) {
    impl::CoreLocale locale(getCore());
    raise(event(kEventName, localText("hostedremoteaccess_err_gen_title"),
                localFormat("hostedremoteaccess_err_gen_desc_fmt", error),
                localText("hostedremoteaccess_err_gen_sol"), score::StatusEvent::kError));
    return;
  }
  refreshStatus();
}

void SModuleCloudJoin::reload() {
  if (reload_)
    reload_();
  else
    joinMgr_->reload();
}

void SModuleCloudJoin::joinChanged() {
  score::StatusDb* info = getCore()->getInfoDb();
  score::StatusDb* events = getCore()->getEventTree();
  // Inside an outer batch the changes go out when that one ends.
  const bool holdInfo = !info->inBatch();
  const bool holdEvents = !events->inBatch();
  if (holdInfo) info->setBatch(true);
  if (holdEvents) events->setBatch(true);
  refreshStatus();
  if (access_) access_->cloudStatus();
  if (holdInfo) info->setBatch(false);
  if (holdEvents) events->setBatch(false);
}

void SModuleCloudJoin::refreshStatus() {
  score::StatusDb* db = info_.database;
  if (!db) return;
  const bool hasCredentials = joinMgr_->hasCredentials();
  const bool joined = hasCredentials && joinMgr_->credentials().isJoined();
  removeNodes();
  impl::ensureStatusParents(db, "Dgn/Cloud");
  db->openNode("Dgn/Cloud", 2, &info_, true)->setText("Kovalt services");

  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("cloudRefreshAllowed");
  out.writeU8(joined ? 1 : 0);
  out.endMsg(true);

  if (!joined) {
    removeEvents();
    db->openNode("Dgn/Cloud/Status", 3, &info_, true)->setText("Status: Not joined");
    return;
  }
  const SCredentialsData& d = joinMgr_->credentials().data();
  db->openNode("Dgn/Cloud/Status", 3, &info_, true)->setText("Status: Joined to the team");
  if (d.lastRenewalTime > 0)
    db->openNode("Dgn/Cloud/LastRenewal", 4, &info_, true)
        ->setTextf("Last status check: %s", isoTime(d.lastRenewalTime).c_str());
  db->openNode("Dgn/Cloud/NextRenewal", 4, &info_, true)
      ->setTextf("Next status check: %s",
                 d.renewFrom < 1 ? "immediately" : isoTime(d.renewFrom).c_str());
  db->openNode("Dgn/Cloud/ServerName", 0, &info_, true)
      ->setTextf("Server name: %s", d.serverName.isNull() ? "" : d.serverName.str());
  db->openNode("Dgn/Cloud/TeamName", 1, &info_, true)
      ->setTextf("Team name: %s", d.team.name.isNull() ? "" : d.team.name.str());

  impl::CoreLocale locale(getCore());
  const hosted::HostedException& last = joinMgr_->lastError();
  std::string detail;
  switch (joinMgr_->joinState()) {
    case JoinMgr::kJoinOk:
      removeEvents();
      break;
    case JoinMgr::kJoinGeneralError:
      detail = std::string("General (") + last.message() + ")";
      raise(event(kEventName, localText("hostedremoteaccess_err_gen_title"),
                  localFormat("hostedremoteaccess_err_gen_desc_fmt", last.message()),
                  localText("hostedremoteaccess_err_gen_sol"), score::StatusEvent::kError));
      break;
    case JoinMgr::kJoinNetworkError:
      detail = std::string("Network (") + last.message() + ")";
      // Cloud listening reports the network failure itself.
      if (access_ && access_->isCloudAccessAllowed()) {
        removeEvents();
      } else {
        raise(getNetworkErrorStatusEvent(last));
      }
      break;
    case JoinMgr::kJoinNoPrincipal:
      detail = "Principal";
      raise(event(kEventName, localText("hostedremoteaccess_err_gen_title"),
                  localText("hostedremoteaccess_err_admin_down_desc"),
                  localText("hostedremoteaccess_err_gen_sol"), score::StatusEvent::kInfo));
      break;
    case JoinMgr::kJoinObsolete: {
      detail = "Obsolete";
      score::StatusEvent e =
          event(kEventName, localText("hostedremoteaccess_err_obsolete_title"),
                localText("hostedremoteaccess_err_obsolete_desc"),
                localText("hostedremoteaccess_err_obsolete_sol"), score::StatusEvent::kError);
      e.setRecovery(score::StatusEvent::kRecoverHelp, http::productUri("/download/").str(), 0);
      raise(e);
      break;
    }
    default:
      break;
  }
  if (!detail.empty())
    db->openNode("Dgn/Cloud/RenewalError", 5, &info_, true)
        ->setTextf("Renewal error: %s", detail.c_str());
}

bool SModuleCloudJoin::processMsg(const char*, rdr::InStream&, io::MsgIpc*) {
  // A pending listening retry is cut short first; otherwise the directory
  // is asked.
  if (access_ && access_->retryNow()) return true;
  if (joinMgr_->hasCredentials()) {
    vlog.writef(100, "Status refresh asked for: renewing");
    joinMgr_->credentials().renewNow(false, false);
  }
  return true;
}

}  // namespace hostedremoteaccess
