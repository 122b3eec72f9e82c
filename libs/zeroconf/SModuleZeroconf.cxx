/*
 * Announces a core's TCP and UDP listeners through two ZcRegHelper objects and mirrors their state
 * into the core's status nodes and events. configChanged hands the listener ports to the helpers,
 * whose timers then do the registering, while updateStatus makes them check at once. The helpers
 * ask hasPublicListener before they register and report changes through registrationStatusChanged.
 * Status updates and reported changes both end in writeStatus, which works from the helpers'
 * current state.
 */
#include "zeroconf/SModuleZeroconf.h"

#include <stdio.h>
#include <string.h>

#include "loc/Format.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "os/HostName.h"
#include "os/SystemInfo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/utf8.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEvent.h"
#include "score/StatusEventDb.h"
#include "score/UiComms.h"
#include "zeroconf/AvahiException.h"
#include "zeroconf/ListenerAccess.h"
#include "zeroconf/zeroconfMessages.h"

namespace zeroconf {

namespace {

plat::LogSrc vlog("SModuleZeroconf");

const int kTexts = registerMessages();

// A DNS-SD instance name is a single DNS label, which holds at most 63 bytes.
constexpr int kMaxNameBytes = 63;
constexpr const char* kEventName = "Zeroconf";

std::string formatText(const char* key, const loc::FormatArg* args) {
  plat::String out;
  loc::format(out, loc::translate(key, __FILE__, __LINE__, true), args);
  return out.str();
}

}  // namespace

std::string instanceName(int mode, const char* userName, const char* prettyHostName,
                         const char* hostName, int displayNumber) {
  const char* pretty = prettyHostName && *prettyHostName ? prettyHostName : nullptr;
  const char* host = hostName && *hostName ? hostName : nullptr;
  // The pretty name wins over the host name; with neither, the shown name is empty rather than
  // null.
  const char* shown = pretty ? pretty : (host ? host : "");
  const char* user = userName ? userName : "";
  std::string name;
  if (mode == score::kModeService) {
    loc::FormatArg a(shown);
    name = formatText("zeroconf_sm_service_mode_name", &a);
  } else if (mode == score::kModeVirtual) {
    // A pretty name other than the host name is set apart from the display.
    const bool same = !pretty || (host && strcmp(pretty, host) == 0);
    // With host "den" and display 3, a missing or equal pretty name gives "den:3", while the
    // pretty name "Den PC" gives "Den PC, :3". snprintf cuts at 299 bytes, far beyond the 63 bytes
    // kept at the end.
    char display[300];
    snprintf(display, sizeof(display), same ? "%s:%d" : "%s, :%d", shown, displayNumber);
    // The arguments form a chain: first is handed the address of second, so second has to be
    // declared before it and stay alive during the formatting.
    loc::FormatArg second(display);
    loc::FormatArg first(user, &second);
    name = formatText("zeroconf_sm_uservirtual_mode_name", &first);
  } else {
    loc::FormatArg second(shown);
    loc::FormatArg first(user, &second);
    name = formatText("zeroconf_sm_uservirtual_mode_name", &first);
  }
  plat::String repaired = plat::String::adopt(
      plat::utf8Repair(name.data(), name.data() + name.size(), kMaxNameBytes));
  return repaired.str();
}

SModuleZeroconf::SModuleZeroconf(score::SModuleMgr* core, score::SModule* tcpListener,
                                 score::SModule* udpListener, ListenerAccess* access,
                                 ZcRegHelper::Factory factory, ZcRegHelper::Available available)
    : score::SModule(core),
      tcpListener_(tcpListener),
      udpListener_(udpListener),
      access_(access),
      info_{core->getInfoDb(), true},
      events_{core->getEventTree(), true} {
  (void)kTexts;
  const plat::String user = os::getUserName(false);
  const plat::String pretty = os::getPrettyHostName();
  const plat::String host = os::getHostName();
  // The name is worked out once, here, and must be set before the helpers are made, since both are
  // given it. A later change of host name does not reach them.
  serviceName_.assign(
      instanceName(score::getMode(), user.get(), pretty.get(), host.get(), core->getDisplayNumber())
          .c_str());
  // Each helper starts with port 0, so a timer that fires before configChanged registers nothing.
  tcpHelper_ = std::make_unique<ZcRegHelper>(this, "_rfb._tcp", serviceName_.str(), factory,
                                             available);
  udpHelper_ = std::make_unique<ZcRegHelper>(this, "_rfb._udp", serviceName_.str(), factory,
                                             available);
  openInfo("Dgn/Zeroconf", 6, "Advertised Services");
}

SModuleZeroconf::~SModuleZeroconf() {
  // The helpers go first: that stops their timers and drops their registrations, so no callback
  // can write new nodes after the removal below.
  tcpHelper_.reset();
  udpHelper_.reset();
  if (info_.database) info_.database->removeNode(nullptr, &info_);
  if (events_.database) events_.database->removeNode(nullptr, &events_);
}

void SModuleZeroconf::openInfo(const char* path, uint32_t kind, const char* text) {
  if (!info_.database) return;
  score::StatusDb& info = *info_.database;
  // The branches above are the core's; made here only when missing.
  std::string p = path;
  // Visits each parent of the path but not the last part. "Dlg/ConnOther/Zeroconf" checks "Dlg",
  // then "Dlg/ConnOther"; the full path is opened after the loop.
  for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    const std::string parent = p.substr(0, slash);
    if (!info.findNode(parent.c_str())) info.openNode(parent.c_str(), 1, &info_, false);
  }
  score::StatusDb::NodeRef node = info.openNode(path, kind, &info_, true);
  node->setText(text);
}

void SModuleZeroconf::configChanged(score::SModuleMgr*) {
  // setPort only stores the port and restarts the helper's timer; the registering follows in
  // handleTimeout. A port of 0 leads to the service being withdrawn there.
  tcpHelper_->setPort(access_->listenPort(tcpListener_));
  udpHelper_->setPort(access_->listenPort(udpListener_));
}

void SModuleZeroconf::updateStatus(score::SModuleMgr*) {
  // Passing true keeps a registration that is on the right port even if it has failed, so frequent
  // status updates do not cut its retry delay short. The results can be ignored because
  // writeStatus runs either way.
  tcpHelper_->update(true);
  udpHelper_->update(true);
  writeStatus();
}

void SModuleZeroconf::registrationStatusChanged(ZcRegHelper*) {
  writeStatus();
}

bool SModuleZeroconf::hasPublicListener(ZcRegHelper* helper) {
  score::SModule* listener = helper == tcpHelper_.get() ? tcpListener_ : udpListener_;
  for (const std::string& a : access_->boundAddresses(listener))
    if (!a.empty() && !isLoopbackAddress(a)) return true;
  return false;
}

void SModuleZeroconf::writeStatus() {
  score::UiComms* ui = getCore()->getUiComms();
  const char* locale = ui ? ui->getUiLocale() : nullptr;
  // The setter stays alive to the end of the function, so that the texts translated below follow
  // the user interface's locale. An empty locale is treated like a missing one.
  loc::LocaleSetter setter(locale && *locale ? locale : nullptr);
  try {
    // TCP is looked at first, so its name is shown when both services are registered. The names
    // can differ, as each registration may have been renamed on its own.
    ZcRegistration* shown = nullptr;
    for (ZcRegHelper* h : {tcpHelper_.get(), udpHelper_.get()})
      if (!shown && h->registration() && h->registration()->state == ZcRegistration::kRegistered)
        shown = h->registration();
    if (shown) {
      loc::FormatArg a(shown->currentName.str());
      openInfo("Dlg/ConnOther/Zeroconf", 7,
               formatText("zeroconf_sm_service_discovery_announcement", &a).c_str());
    } else if (info_.database) {
      info_.database->removeNode("Dlg/ConnOther/Zeroconf", &info_);
    }
    for (ZcRegHelper* h : {tcpHelper_.get(), udpHelper_.get()}) {
      const char* proto = h == tcpHelper_.get() ? "TCP" : "UDP";
      const std::string path = std::string("Dgn/Zeroconf/") + proto;
      char text[256];
      ZcRegistration* r = h->registration();
      // An error takes precedence over a registration. With status 0 and nothing registered yet,
      // the node is removed, so no old text stays behind.
      if (h->status() == kDnssdServiceNotRunning) {
        snprintf(text, sizeof(text), "Zeroconf daemon not running (%s)", proto);
        openInfo(path.c_str(), 20, text);
      } else if (h->status() != 0) {
        snprintf(text, sizeof(text), "Zeroconf error (%s, Bonjour-compatible code: %d)", proto,
                 h->status());
        openInfo(path.c_str(), 20, text);
      } else if (r && r->state == ZcRegistration::kRegistered) {
        openInfo(path.c_str(), 20,
                 fullServiceName(r->currentName.str(), h->serviceType(), r->domain.str()).str());
      } else if (info_.database) {
        info_.database->removeNode(path.c_str(), &info_);
      }
    }
    // Both helpers were given the same availability check, so asking one of them answers for both.
    if (tcpHelper_->available()) {
      if (info_.database) info_.database->removeNode("Dgn/Zeroconf/NoLib", &info_);
    } else {
      openInfo("Dgn/Zeroconf/NoLib", 1, "The Avahi library is not installed or needs to be updated.");
    }
    // Both protocols share one event name. The event is therefore removed only when neither helper
    // raised it; removing it per helper would let a working UDP service clear a TCP warning.
    bool raised = false;
    score::StatusEventDb* events = getCore()->getEventDb();
    for (ZcRegHelper* h : {tcpHelper_.get(), udpHelper_.get()}) {
      if (h->status() == 0 || !events) continue;
      const bool stopped = h->status() == kDnssdServiceNotRunning;
      loc::FormatArg avahi("Avahi");
      score::StatusEvent event;
      event.name.assign(kEventName);
      event.severity = score::StatusEvent::kWarning;
      event.title.assign(
          loc::translate(stopped ? "zeroconf_sm_daemon_stopped_title" : "zeroconf_sm_error_title"));
      event.description.assign(
          formatText(stopped ? "zeroconf_sm_daemon_stopped_desc" : "zeroconf_sm_error_desc", &avahi)
              .c_str());
      event.solution.assign(
          loc::translate(stopped ? "zeroconf_sm_daemon_stopped_sol" : "zeroconf_sm_error_sol"));
      event.setRecovery(score::StatusEvent::kRecoverOptions, "expert/ServiceDiscoveryEnabled", 0);
      events->raiseEvent(&events_, event);
      raised = true;
    }
    if (!raised && events_.database) events_.database->removeNode(kEventName, &events_);
  } catch (plat::Exception& e) {
    // fullServiceName throws on an empty domain, for instance. Nodes written before the exception
    // stay, and the remaining ones keep their old content until the next call.
    vlog.error("status: %s", e.str());
  }
}

}  // namespace zeroconf
