/*
 * Ties the RFB server of one desktop to its UI channel, its host and its feature modules.
 * Connection events arrive through connPhase and connRemoved, go to the UI as connection records
 * and, when the first viewer arrives or the last one leaves, on to the modules and the host. Calls
 * to modules pass through broadcast, which shares modules_ and broadcasts_ with addModule so that
 * the list can change during a call. startFeatures has to follow construction, and the destructor
 * undoes the wiring after closing the clients.
 */
#include "score/ZelServerCore.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>

#include "kxauth/SSessionWithPerms.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "os/HostName.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "score/ConnInfo.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/SModule.h"
#include "svr/SConn.h"

namespace score {

namespace {

plat::LogSrc vlog("ZelServerCore");

// A whole decimal number, else 0.
int decimalOr0(const std::string& text) {
  // Nine digits fit a 32-bit int (at most 999999999), while ten could overflow, so "4294967296"
  // yields 0 like any other unusable text.
  if (text.empty() || text.size() > 9) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  return std::atoi(text.c_str());
}

}  // namespace

plat::StringParameter& ZelServerCore::desktopParam() {
  // A function-local static is built on first use, so an initialiser elsewhere may call this
  // before the variables of this file exist. The default "$HOSTNAME" is expanded in desktopName
  // from vars_.
  static plat::StringParameter param("Desktop", plat::LocKey("score_param_desktopname"),
                                     "$HOSTNAME");
  return param;
}

namespace {
// Registered at start-up like every other parameter.
[[maybe_unused]] plat::StringParameter& desktopParamAtStart = ZelServerCore::desktopParam();
}  // namespace

void ZelServerCore::parseDisplay(const char* display, std::string& host, int& displayNumber,
                                 int& screenNumber) {
  std::string text = display ? display : "";
  host.clear();
  displayNumber = 0;
  screenNumber = 0;
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    host = text;
    return;
  }
  host = text.substr(0, colon);
  size_t start = colon + 1;
  // A second colon is skipped, so "host::1" reads as display 1 just like "host:1".
  if (start < text.size() && text[start] == ':') start++;
  // Searching from start keeps dots of the host part out: "a.b:1" has no dot after its colon and
  // gives display 1, screen 0. For "host:10.2" start is 5 and dot is 7, which gives 10 and 2.
  size_t dot = text.find('.', start);
  if (dot == std::string::npos) {
    displayNumber = decimalOr0(text.substr(start));
  } else {
    displayNumber = decimalOr0(text.substr(start, dot - start));
    screenNumber = decimalOr0(text.substr(dot + 1));
  }
}

// Whatever the connection lacks is left as ConnInfo initialises it: no endpoints without an Io, no
// names without a session, and no permissions when the cast finds a session type that carries
// none.
ConnInfo ZelServerCore::connInfo(svr::SConn& conn) {
  ConnInfo info;
  if (io::Io* io = conn.getIo()) {
    info.peerEndpoint = io->peerEndpoint();
    info.myEndpoint = io->myEndpoint();
  }
  if (kxauth::SSession* session = conn.getSession()) {
    info.userName.assign(session->name.get());
    info.displayName.assign(session->displayName());
    if (auto* withPerms = dynamic_cast<kxauth::SSessionWithPerms*>(session))
      info.permissions.assign(withPerms->permissions.toString());
  }
  return info;
}

// Members are initialised in the order the class declares them, not the order written here.
// features_ has to stay ahead of server_, which reads it, and ui_ ahead of the two writers, which
// take the address of its channel.
ZelServerCore::ZelServerCore(agent::SDesktop* desktop, Callback* host, int displayNumber,
                             int screenNumber, bool virtualDisplay)
    : features_(SFeatureManager::instance()),
      host_(host),
      displayNumber_(displayNumber),
      screenNumber_(screenNumber),
      shutdownReason_(loc::translate("svr_server_exit"), "ServerShutdown", 7),
      ui_(this),
      eventWriter_(&ui_.channel(), "Event"),
      infoWriter_(&ui_.channel(), "Info"),
      server_("ZelServerCore", desktop, features_ ? features_->secTypeFactoryMgr() : nullptr,
              features_ ? features_->cipherFactoryMgr() : nullptr,
              features_ ? features_->authProtoFactory() : nullptr, false),
      virtualDisplay_(virtualDisplay) {
  assert(features_);
  std::string hostPart;
  int dpy = 0, scr = 0;
  parseDisplay(std::getenv("DISPLAY"), hostPart, dpy, scr);
  // These names come from DISPLAY and not from the displayNumber argument. "box:2.1" gives
  // HOSTNAME "box" and DPY ":2.1"; ":0" gives this machine's host name and an empty DPY. They must
  // be set before desktopName runs below.
  vars_["HOSTNAME"] = hostPart.empty() ? std::string(os::getHostName().str()) : hostPart;
  std::string dpyText;
  if (dpy > 0) {
    dpyText = ":" + std::to_string(dpy);
    if (scr > 0) dpyText += "." + std::to_string(scr);
  }
  vars_["DPY"] = dpyText;
  eventDb_.setWriter(&eventWriter_);
  infoDb_.setWriter(&infoWriter_);
  server_.setName(desktopName().c_str());
  server_.addConnObserver(this);
  server_.setCallback(this);
}

ZelServerCore::~ZelServerCore() {
  // Closing comes before the observer is removed, so removals reported during the close still
  // reach connRemoved.
  server_.closeClientsExcept(shutdownReason_, nullptr);
  server_.removeConnObserver(this);
  if (server_.getCallback() == this) server_.setCallback(nullptr);
  if (started_) features_->coreStarted(this, false);
  broadcasts_.clear();
  modules_.clear();
}

// started_ is set only after coreStarted has returned, so the destructor sends the matching false
// call only for a start that completed.
void ZelServerCore::startFeatures() {
  features_->coreStarted(this, true);
  started_ = true;
}

// Null is stored as empty text, since a std::string cannot be made from null. The server keeps its
// old name until configChanged sets it again.
void ZelServerCore::setNameVariable(const char* name, const char* value) {
  vars_[name ? name : ""] = value ? value : "";
}

std::string ZelServerCore::desktopName() const {
  plat::StrMap vars;
  for (const auto& [name, value] : vars_)
    vars.set(name.c_str(), value.c_str());
  plat::DString out;
  plat::expandEnvVars(out, desktopParam().getValueStr().str(), &vars);
  return out.str();
}

template <class Fn>
void ZelServerCore::broadcast(Fn fn) {
  Pos pos = modules_.begin();
  // Listed while it runs, so that a module leaving moves it on; unlisted
  // however it ends, as a handler may throw.
  struct Listed {
    std::vector<Pos*>& list;
    Pos* pos;
    ~Listed() { list.erase(std::find(list.begin(), list.end(), pos)); }
  };
  broadcasts_.push_back(&pos);
  Listed listed{broadcasts_, &pos};
  // With modules A, B, C, pos already stands on B while A is called. A may remove itself without
  // touching pos; if it removes B, addModule moves pos to C. end() is read afresh on each round,
  // so a module appended meanwhile is called too.
  while (pos != modules_.end()) {
    SModule* module = *pos;
    ++pos;
    fn(module);
  }
}

void ZelServerCore::addModule(SModule* module, bool add) {
  if (add) {
    modules_.push_back(module);
    return;
  }
  auto it = std::find(modules_.begin(), modules_.end(), module);
  if (it == modules_.end()) return;
  Pos next = std::next(it);
  // This has to precede the erase, which invalidates iterators to the element. Nested broadcasts
  // each have their own position, so all of them are checked.
  for (Pos* p : broadcasts_)
    if (*p == it) *p = next;
  modules_.erase(it);
  // A module listed twice is our own fault.
  if (std::find(modules_.begin(), modules_.end(), module) != modules_.end()) {
    // Only one entry was erased; the other would keep later broadcasts calling a module that has
    // left. Adding makes no such check, so a duplicate shows up only on removal.
    vlog.error("module listed twice");
    std::abort();
  }
}

void ZelServerCore::configChanged() {
  vlog.debug("configChanged");
  server_.setName(desktopName().c_str());
  broadcast([this](SModule* m) { m->configChanged(this); });
  updateStatus();
}

void ZelServerCore::updateStatus() {
  vlog.debug("updateStatus");
  const char* locale = ui_.getUiLocale();
  // The setter lives until the function returns, so the modules write their status texts under the
  // UI's locale. An empty locale is passed as null.
  loc::LocaleSetter setter(locale && *locale ? locale : nullptr);
  infoDb_.setBatch(true);
  eventDb_.setBatch(true);
  broadcast([this](SModule* m) { m->updateStatus(this); });
  eventDb_.setBatch(false);
  infoDb_.setBatch(false);
}

void ZelServerCore::showStatusDialog() {
  bool handled = false;
  // Every module is still visited, but the flag skips the call once one has handled it, so the
  // earliest in the list wins.
  broadcast([&](SModule* m) {
    if (!handled) handled = m->showStatusDialog();
  });
  if (!handled) ui_.showStatusDialog();
}

void ZelServerCore::uiConnected(bool connected) {
  // A new UI gets the features, the desktop state and both trees before the modules hear of it,
  // and the existing connections last. On a disconnect only the modules are told.
  if (connected) {
    ui_.updateFeatures(features_->features());
    ui_.desktopStarted(isDesktopInUse());
    eventDb_.resendAll();
    infoDb_.resendAll();
  }
  broadcast([connected](SModule* m) { m->uiConnected(connected); });
  if (connected) {
    updateStatus();
    for (svr::SConn* conn : server_.getAuthenticatedConns())
      ui_.addRemConn(connInfo(*conn), true);
  }
}

void ZelServerCore::registerConnObserver(rfb::Extension* extension, bool add) {
  server_.registerConnObserver(extension, add);
}

namespace {
std::atomic<bool> failedStop{false};
}  // namespace

void ZelServerCore::noteStopForFailure() {
  failedStop = true;
}

bool ZelServerCore::stoppedForFailure() {
  return failedStop;
}

void ZelServerCore::stop(const char* reason) {
  // Without a host nothing happens, and the reason is not recorded either. Otherwise the reason is
  // set before terminate, because the destructor hands it to the clients.
  if (!host_) return;
  if (reason)
    shutdownReason_ = rfb::ConnClose(reason, "ServerShutdown",
                                     getMode() == kModeService ? 7 : 4);
  else
    shutdownReason_ = rfb::ConnClose(loc::translate("svr_server_stopped"), "ServerShutdown",
                                     getMode() == kModeService ? 7 : 4);
  host_->terminate();
}

void ZelServerCore::desktopUserChanged() {
  broadcast([this](SModule* m) { m->desktopUserChanged(this); });
}

void ZelServerCore::desktopStateChanged(bool state) {
  broadcast([state](SModule* m) { m->desktopStateChanged(state); });
}

void ZelServerCore::reload() {
  broadcast([](SModule* m) { m->reload(); });
  configChanged();
}

void ZelServerCore::disconnectClient(const char* peerEndpoint, const char* myEndpoint) {
  rfb::ConnClose reason(loc::translate("svr_server_userinitiated_close"), "SessionClosed", 4);
  server_.disconnectClients(peerEndpoint, myEndpoint, reason);
}

bool ZelServerCore::isDesktopInUse() {
  return usersConnected() > 0;
}

int ZelServerCore::usersConnected() const {
  return server_.authenticatedCount();
}

int ZelServerCore::queryHost() {
  return host_ ? host_->queryHost() : 0;
}

void ZelServerCore::addCoreStatus(bool value, plat::StrMap& properties) {
  broadcast([&](SModule* m) { m->addCoreStatus(value, properties); });
}

void ZelServerCore::uiActivated() {
  broadcast([](SModule* m) { m->uiActivated(); });
}

void ZelServerCore::uiLocaleChanged() {
  const char* locale = ui_.getUiLocale();
  loc::LocaleSetter setter(locale && *locale ? locale : nullptr);
  broadcast([](SModule* m) { m->uiLocaleChanged(); });
}

void ZelServerCore::pixelBufferChanged() {
  broadcast([](SModule* m) { m->serverEvent(); });
}

void ZelServerCore::connPhase(svr::SConn& conn, int phase) {
  // The two events pair up: a connection is announced at phase 3, and its removal is reported only
  // if it got beyond phase 2. One that ends at phase 2 produces neither message.
  if (phase == 3) connAddedOrRemoved(conn, true);
}

void ZelServerCore::connRemoved(svr::SConn& conn, int lastPhase) {
  if (lastPhase > 2) connAddedOrRemoved(conn, false);
}

void ZelServerCore::connAddedOrRemoved(svr::SConn& conn, bool added) {
  ui_.addRemConn(connInfo(conn), added);
  int users = usersConnected();
  vlog.debug("Users connected: %d", users);
  // The count is taken after the change. A second viewer arriving makes it 2 and its leaving makes
  // it 1, so neither triggers anything; the last one leaving makes it 0 and ends the use.
  if ((added && users == 1) || (!added && users == 0)) {
    ui_.desktopStarted(added);
    broadcast([this, added](SModule* m) { m->desktopStarted(added, this); });
    if (host_) host_->desktopInUse(added);
  }
}

void ZelServerCore::permissionsChanged(svr::SConn& conn, const kxauth::Permissions& previous) {
  broadcast([&](SModule* m) { m->permissionsChanged(&conn, previous); });
}

}  // namespace score
