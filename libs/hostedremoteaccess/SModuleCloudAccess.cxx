#include "hostedremoteaccess/SModuleCloudAccess.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "hosted/Bed.h"
#include "hosted/HostedConnTypes.h"
#include "hosted/HostedIo.h"
#include "hosted/HostedRequest.h"
#include "hosted/native/HostedListener.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "hostedremoteaccess/impl/ModuleStatus.h"
#include "http/HttpClient.h"
#include "io/Io.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/textToMarkup.h"
#include "rdr/OutStreamV4.h"
#include "rfb/ConnClose.h"
#include "rfb/SSecTypeFactoryMgr.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/StatusEventDb.h"
#include "score/UiComms.h"
#include "svr/SAuthentication.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"
#include "svr/SecurityPolicy.h"

namespace hostedremoteaccess {
namespace {

using impl::localFormat;
using impl::localText;

plat::LogSrc vlog("SModuleCloudAccess");

const int kTexts = registerMessages();

constexpr const char* kAccessEvent = "CloudAccess";
constexpr const char* kPasswordEmptyEvent = "PasswordEmpty";
constexpr const char* kNoPskEvent = "NoPskSecTypes";
constexpr int32_t kDefaultMaxBackoffSecs = 300;
// Refresh data is one small BED map; more is refused before decoding.
constexpr int kMaxRefreshBytes = 65536;

score::StatusEvent makeEvent(const char* name, const char* title, const std::string& description,
                             const char* solution, int severity) {
  score::StatusEvent e;
  e.name.assign(name);
  e.title.assign(localText(title).c_str());
  e.description.assign(description.c_str());
  e.solution.assign(localText(solution).c_str());
  e.severity = severity;
  return e;
}

score::StatusEvent generalEvent(const char* message) {
  return makeEvent(kAccessEvent, "hostedremoteaccess_err_gen_title",
                   localFormat("hostedremoteaccess_err_gen_desc_fmt", message),
                   "hostedremoteaccess_err_gen_sol", score::StatusEvent::kError);
}

bool isNetworkName(const char* name) {
  return strcmp(name, "Network") == 0 || strcmp(name, "HTTPInternalServerError") == 0 ||
         strcmp(name, "HTTPServiceUnavailable") == 0;
}

int timerMs(int64_t secs) {
  return secs <= 2147483 ? int(secs * 1000) : INT_MAX;
}

}  // namespace

plat::BoolParameter& allowCloudRfbParam() {
  static plat::BoolParameter p("AllowCloudRfb",
                               plat::LocKey("hostedremoteaccess_param_allowcloudrfb"), true);
  return p;
}

plat::BoolParameter& allowCloudRelayParam() {
  static plat::BoolParameter p("AllowCloudRelay",
                               plat::LocKey("hostedremoteaccess_param_allowcloudrelay"), true);
  return p;
}

namespace {
// The parameters exist from static initialisation on, for the settings
// files and the listings.
plat::BoolParameter& gAllowCloudRfbAtStart = allowCloudRfbParam();
plat::BoolParameter& gAllowCloudRelayAtStart = allowCloudRelayParam();
}  // namespace

uint32_t allowedConnTypes(bool udpRelayAllowed) {
  uint32_t types = hosted::parseConnTypes(hosted::cloudConnTypesParam().getValueStr().str());
  if (!allowCloudRelayParam().getValue()) types &= ~uint32_t(hosted::UdpRelay | hosted::TcpRelay);
  if (!udpRelayAllowed) types &= ~uint32_t(hosted::UdpRelay);
  return types;
}

SModuleCloudAccess::SModuleCloudAccess(score::SModuleMgr* core, score::SFeatureManager* features,
                                       JoinMgr* joinMgr, SModuleCloudJoin* cloudJoin,
                                       hosted::HostedOfferCallback* offerCallback,
                                       bool udpRelayAllowed)
    : score::SModule(core),
      features_(features ? features : score::SFeatureManager::instance()),
      joinMgr_(joinMgr),
      cloudJoin_(cloudJoin),
      offerCallback_(offerCallback),
      udpRelayAllowed_(udpRelayAllowed) {
  (void)kTexts;
  (void)gAllowCloudRfbAtStart;
  (void)gAllowCloudRelayAtStart;
  info_.database = core->getInfoDb();
  events_.database = core->getEventDb();
  core->getServer()->addConnObserver(this);
  joinMgr_->addCallback(this, true);
  if (cloudJoin_) cloudJoin_->setAccessCallback(this);
  hosted::cloudConnTypesParam().addCallback(this);
  allowCloudRelayParam().addCallback(this);
  retryTimer_.start(0);
}

SModuleCloudAccess::~SModuleCloudAccess() {
  getCore()->getServer()->removeConnObserver(this);
  joinMgr_->addCallback(this, false);
  if (cloudJoin_ && cloudJoin_->accessCallback() == this) cloudJoin_->setAccessCallback(nullptr);
  hosted::cloudConnTypesParam().removeCallback(this);
  allowCloudRelayParam().removeCallback(this);
  stopListening();
  removeNodes();
  removeEvent(kAccessEvent);
  removeEvent(kPasswordEmptyEvent);
  removeEvent(kNoPskEvent);
  retryTimer_.stop();
}

bool SModuleCloudAccess::joined() const {
  return joinMgr_->hasCredentials() && joinMgr_->credentials().isJoined();
}

uint32_t SModuleCloudAccess::maxBackoffSecs() const {
  if (!joinMgr_->hasCredentials() || !joinMgr_->client()) return kDefaultMaxBackoffSecs;
  return uint32_t(std::max<int32_t>(0, joinMgr_->client()->maxBackoffSecs()));
}

void SModuleCloudAccess::startRetry(int64_t secs) {
  retryTimer_.start(timerMs(secs));
}

bool SModuleCloudAccess::inConflict() const {
  return joined() && lastFailure_ &&
         strcmp(lastFailure_->errorName(), "RDVDuplicatePrincipal") == 0;
}

void SModuleCloudAccess::raise(const score::StatusEvent& event) {
  getCore()->getEventDb()->raiseEvent(&events_, event);
}

void SModuleCloudAccess::removeEvent(const char* name) {
  if (events_.database) events_.database->removeNode(name, &events_);
}

void SModuleCloudAccess::removeNodes() {
  if (!info_.database) return;
  for (const char* path :
       {"Dgn/Cloud/Connection", "Dlg/Conn/Cloud", "Dlg/ConnOther/Cloud", "Dlg/ConnCloudHints"})
    info_.database->removeNode(path, &info_);
}

void SModuleCloudAccess::configChanged(score::SModuleMgr*) {
  retryTimer_.stop();
  updateListening();
}

void SModuleCloudAccess::updateStatus(score::SModuleMgr*) {
  cloudStatus();
}

void SModuleCloudAccess::addCoreStatus(bool, plat::StrMap& properties) {
  if (!joined() || inConflict()) return;
  const SCredentialsData& d = joinMgr_->credentials().data();
  properties.set("CloudJoined", "1");
  properties.set("ServerNameInTeam", d.serverName.isNull() ? "" : d.serverName.str());
}

void SModuleCloudAccess::ioAccept(io::IoPtr io) {
  io->addFlag("CloudAccess");
  getCore()->getServer()->ioAccept(std::move(io));
}

void SModuleCloudAccess::connPhase(svr::SConn& conn, int phase) {
  if (phase != 3) return;
  if (auto* hosted = dynamic_cast<hosted::HostedIo*>(conn.getIo())) hosted->connectionEstablished();
}

bool SModuleCloudAccess::isCloudAccessAllowed() {
  return allowCloudRfbParam().getValue() != 0;
}

void SModuleCloudAccess::updateListening() {
  if (allowCloudRfbParam().getValue() && joinMgr_->isListenable()) {
    const plat::String& principal = joinMgr_->credentials().data().principal;
    const bool differs = listeningPrincipal_.has_value() != !principal.isNull() ||
                         (listeningPrincipal_ && *listeningPrincipal_ != principal.str());
    if (differs) stopListening();
    if (!listener_ && !retryTimer_.isRunning()) startListening();
    return;
  }
  stopListening();
  retryTimer_.stop();
  removeEvent(kAccessEvent);
}

void SModuleCloudAccess::startListening() {
  const SCredentialsData& d = joinMgr_->credentials().data();
  listeningName_ = std::string("[") + (d.serverId.isNull() ? "" : d.serverId.str()) + "]";
  listeningPrincipal_ = std::string(d.principal.str());
  lastFailure_.reset();
  vlog.writef(30, "Beginning listening as %s", listeningName_->c_str());
  try {
    auto fresh = std::make_unique<hosted::HostedListener>(joinMgr_->config(), offerCallback_, this,
                                                          allowedConnTypes(udpRelayAllowed_), this);
    // The old one goes only once the new one is in place.
    std::swap(listener_, fresh);
    fresh.reset();
    listener_->setAcceptor(this);
    rendezvousState_ = 0;
    if (!powerRegistered_) {
      os::PowerMonitor::callbacks().push_back(this);
      powerRegistered_ = true;
      if (!os::PowerMonitor::isRunning()) os::PowerMonitor::start(os::PowerMonitor::callbacks());
    }
  } catch (const plat::Exception& e) {
    vlog.writef(0, "Failed to listen: %s", e.message());
    listener_.reset();
    listeningName_.reset();
    listeningPrincipal_.reset();
    lastFailure_.reset();
    impl::CoreLocale locale(getCore());
    raise(generalEvent(e.message()));
  }
}

void SModuleCloudAccess::stopListening() {
  if (listener_)
    vlog.writef(30, "Stopped listening as %s", listeningName_ ? listeningName_->c_str() : "");
  if (powerRegistered_) {
    auto& list = os::PowerMonitor::callbacks();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    powerRegistered_ = false;
    if (list.empty() && os::PowerMonitor::isRunning()) os::PowerMonitor::stop();
  }
  listener_.reset();
  listeningName_.reset();
  listeningPrincipal_.reset();
  lastFailure_.reset();
}

void SModuleCloudAccess::listeningFailed(hosted::HostedRendezvous*,
                                         const hosted::HostedException& error, int) {
  vlog.writef(30, "Failed listening as %s: %s", listeningName_ ? listeningName_->c_str() : "",
              error.message());
  // The rendezvous allows its owner to destroy it here; error is its own
  // copy on the stack.
  listener_.reset();
  listeningName_.reset();
  listeningPrincipal_.reset();
  lastFailure_ = std::make_unique<hosted::HostedException>(error.service(), error);
  const char* name = error.errorName();
  if (strcmp(name, "HTTPUnauthorized") == 0) {
    const SCredentialsData& d = joinMgr_->credentials().data();
    vlog.writef(30, "Attempting refresh of stale credentials for %s",
                d.serverId.isNull() ? "" : d.serverId.str());
    if (joined()) joinMgr_->refreshStaleCredentials();
    cloudStatus();
  } else {
    {
      impl::CoreLocale locale(getCore());
      if (strcmp(name, "RDVDuplicatePrincipal") == 0) {
        score::StatusEvent e =
            makeEvent(kAccessEvent, "hostedremoteaccess_err_duplicate_title",
                      localText("hostedremoteaccess_err_duplicate_desc"),
                      "hostedremoteaccess_err_duplicate_sol", score::StatusEvent::kWarning);
        e.setRecovery(score::StatusEvent::kRecoverResolver, "SModuleCloudJoin", 0);
        raise(e);
        startRetry(maxBackoffSecs());
      } else {
        raise(isNetworkName(name) ? getNetworkErrorStatusEvent(error)
                                  : generalEvent(error.message()));
        startRetry(backoff_.next(maxBackoffSecs()));
      }
    }
    vlog.writef(100, "Retrying listening in %ds", retryTimer_.getInterval() / 1000);
    cloudStatus();
  }
}

void SModuleCloudAccess::stateChanged(hosted::HostedRendezvous*, int state) {
  const int old = rendezvousState_;
  rendezvousState_ = state;
  if (state != old) cloudStatus();
  if (state != 0) removeEvent(kAccessEvent);
}

void SModuleCloudAccess::pollSucceeded() {
  backoff_.scheduleReset();
}

void SModuleCloudAccess::joinStateChanged(bool) {
  if (joinMgr_->isListenable() && !retryTimer_.isRunning())
    startRetry(backoff_.next(maxBackoffSecs()));
  updateListening();
}

bool SModuleCloudAccess::retryNow() {
  if (!retryTimer_.isRunning() || retryTimer_.timeLeft() <= 0) return false;
  retryTimer_.stop();
  updateListening();
  return true;
}

bool SModuleCloudAccess::handleTimeout(plat::Timer*) {
  updateListening();
  return false;
}

void SModuleCloudAccess::onResume() {
  if (!listener_) return;
  vlog.writef(30, "Resuming ...");
  listener_->clients().httpClient().dropIdle();
  listener_->rendezvous().restart();
}

void SModuleCloudAccess::parameterChanged(plat::ConfigParameter*, int) {
  connTypesChanged();
}

void SModuleCloudAccess::setUdpRelayAllowed(bool allowed) {
  if (allowed == udpRelayAllowed_) return;
  udpRelayAllowed_ = allowed;
  connTypesChanged();
}

void SModuleCloudAccess::connTypesChanged() {
  if (!listener_ || listener_->connectionTypes() == allowedConnTypes(udpRelayAllowed_)) return;
  vlog.writef(30, "Resetting Rendezvous to change allowed connection types...");
  listener_.reset();
  retryTimer_.start(0);
}

RefreshAction readRefreshAction(const unsigned char* data, int len) {
  if (len > kMaxRefreshBytes) throw plat::Exception("Refresh data too long");
  hosted::BedDecoder decoder(data, len);
  hosted::BedPtr value = decoder.decodeValue();
  RefreshAction a;
  for (const hosted::BedPtr& element : value->asMap().get("any/parameters").asSeq()) {
    const hosted::BedMap& p = element->asMap();
    const char* name = p.get("any/name").asString().value();
    const char* v = p.get("any/value").asString().value();
    if (strcmp(name, "action") == 0)
      a.action = v;
    else if (strcmp(name, "viewer-id") == 0)
      a.viewerEndpoint = *v ? hosted::HostedIo::firstLabelEndpointName(v).str() : "";
    else if (strcmp(name, "server-id") == 0)
      a.serverEndpoint = *v ? hosted::HostedIo::labelEndpointName(v).str() : "";
  }
  return a;
}

void SModuleCloudAccess::refreshRendezvous(plat::MBuf<unsigned char>& data) {
  RefreshAction a;
  try {
    a = readRefreshAction(data.data(), data.length());
  } catch (const plat::Exception& e) {
    vlog.writef(0, "Unexpected refresh data: %s", e.message());
    a = RefreshAction();
  }
  const std::string& action = a.action;
  if (action == "directory-refresh") {
    if (joinMgr_->hasCredentials()) joinMgr_->credentials().renewNow(true, false);
  } else if (action == "end-connection") {
    vlog.writef(30, "Received action to end a connection");
    impl::CoreLocale locale(getCore());
    rfb::ConnClose reason(localText("hostedremoteaccess_session_terminated").c_str(),
                          "SessionClosed", 4);
    getCore()->getServer()->disconnectClients(a.viewerEndpoint.c_str(), a.serverEndpoint.c_str(),
                                              reason);
  } else if (!action.empty()) {
    vlog.writef(30, "Received unsupported refresh action '%.64s'", action.c_str());
  }
  if (listener_) listener_->rendezvous().resume();
}

void SModuleCloudAccess::refreshOfferData(plat::MBuf<unsigned char>& out) {
  plat::SharedPtr<hosted::BedMap> entry(new hosted::BedMap);
  entry->set("any/name", hosted::makeBed<hosted::BedString>("actions"));
  entry->set("any/value", hosted::makeBed<hosted::BedString>("directory-refresh"));
  plat::SharedPtr<hosted::BedSeq> params(new hosted::BedSeq);
  params->append(entry);
  hosted::BedMap m;
  m.set("any/parameters", params);
  plat::MBuf<unsigned char> bytes = hosted::encodeBed(m);
  out.assign(bytes.data(), bytes.length());
}

void SModuleCloudAccess::cloudStatus() {
  impl::CoreLocale locale(getCore());
  const bool isJoined = joined();
  const bool allowed = allowCloudRfbParam().getValue() != 0;
  const SCredentialsData* d =
      joinMgr_->hasCredentials() ? &joinMgr_->credentials().data() : nullptr;
  const char* serverId = d && !d->serverId.isNull() ? d->serverId.str() : "";

  rdr::OutStreamV4& out = getCore()->getUiIpc()->writeMsg("cloudStatus");
  out.writeU8(isJoined && !inConflict() ? 1 : 0);
  out.writeString8(isJoined ? serverId : "");
  out.endMsg(true);

  if (allowed && isJoined &&
      svr::SAuthentication::allowsNone(svr::authenticationParam().getValueStr().str())) {
    score::StatusEvent e = makeEvent(kPasswordEmptyEvent, "smisc_upv_event_no_auth_title",
                                     localText("hostedremoteaccess_no_auth_desc"),
                                     "hostedremoteaccess_no_auth_sol", score::StatusEvent::kError);
    e.setRecovery(score::StatusEvent::kRecoverOptions, "security", 0);
    raise(e);
  } else {
    removeEvent(kPasswordEmptyEvent);
  }

  std::vector<uint32_t> psk;
  if (features_ && features_->secTypeFactoryMgr()) {
    io::IoFlags flags;
    flags.insert(plat::String("requiresPsk"));
    features_->secTypeFactoryMgr()->getSecTypes(psk, nullptr, flags);
  }
  if (features_ && features_->hasAvailableSecurity() && allowed && isJoined && psk.empty()) {
    score::StatusEvent e =
        makeEvent(kNoPskEvent, "hostedremoteaccess_no_ciphers_title",
                  localText("hostedremoteaccess_no_ciphers_desc"),
                  "hostedremoteaccess_no_ciphers_sol", score::StatusEvent::kError);
    e.setRecovery(score::StatusEvent::kRecoverOptions, "security", 0);
    raise(e);
  } else {
    removeEvent(kNoPskEvent);
  }

  std::string line;
  if (isJoined) {
    line = "Connection: ";
    if (listener_) {
      if (rendezvousState_ == 1)
        line += std::string("connected as \"") + serverId + "\"";
      else if (rendezvousState_ == 2)
        line += "negotiating with peer...";
      else if (rendezvousState_ == 0)
        line += "locating nearest server...";
    } else if (retryTimer_.isRunning()) {
      char buf[128];
      snprintf(buf, sizeof buf, "disconnected%s, retrying after %ds...",
               inConflict() ? " due to conflict" : "", retryTimer_.getInterval() / 1000);
      line += buf;
    } else {
      line += "not connected";
    }
  }
  score::StatusDb* db = info_.database;
  if (!db) return;
  if (!line.empty()) {
    impl::ensureStatusParents(db, "Dgn/Cloud/Connection");
    db->openNode("Dgn/Cloud/Connection", 2, &info_, true)->setText(line.c_str());
  } else {
    db->removeNode("Dgn/Cloud/Connection", &info_);
  }
  if (isJoined && allowed) {
    impl::ensureStatusParents(db, "Dlg/Conn/Cloud");
    {
      auto node = db->openNode("Dlg/Conn/Cloud", 0, &info_, true);
      node->setText(d->serverName.isNull() ? "" : d->serverName.str());
      plat::DString team;
      plat::textToMarkup(team, d->team.name.isNull() ? "" : d->team.name.str());
      node->setData("detailHtml",
                    localFormat("hostedremoteaccess_team_html_fmt", team.str()).c_str());
    }
    impl::ensureStatusParents(db, "Dlg/ConnOther/Cloud");
    db->openNode("Dlg/ConnOther/Cloud", 0, &info_, true)
        ->setText(listeningName_ ? listeningName_->c_str() : "");
    db->removeNode("Dlg/ConnCloudHints", &info_);
  } else {
    db->removeNode("Dlg/Conn/Cloud", &info_);
    db->removeNode("Dlg/ConnOther/Cloud", &info_);
    if (allowed && !isJoined) {
      impl::ensureStatusParents(db, "Dlg/ConnCloudHints");
      db->openNode("Dlg/ConnCloudHints", 0, &info_, true);
    } else {
      db->removeNode("Dlg/ConnCloudHints", &info_);
    }
  }
}

}  // namespace hostedremoteaccess
