#include "hostedremoteaccess/SModuleSessionLog.h"

#include <arpa/inet.h>

#include <cstring>

#include "hosted/HostedDiscovery.h"
#include "hosted/HostedIo.h"
#include "hostedremoteaccess/SModuleParlo.h"
#include "io/TcpIo.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/json/JsonValue.h"
#include "score/SModuleMgr.h"
#include "score/ZelServerCore.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace hostedremoteaccess {

namespace {

plat::LogSrc vlog("SModuleSessionLog");

// Reasons travel as one entry of the event; the service keeps this much.
constexpr size_t kMaxReason = 255;

const plat::BoolParameter& gAtStart = sessionLogDirectParam();

bool isDigits(const char* s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool isIpv6(const std::string& text) {
  unsigned char buf[16];
  return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// A port suffix after the host: ":digits" or "::digits".
bool isPortSuffix(const char* s) {
  if (*s != ':') return false;
  s++;
  if (*s == ':') s++;
  return isDigits(s);
}

void setEntry(hosted::SessionLogInfo& info, const char* name, const plat::String& value) {
  if (value.get() && *value.get()) info.entries[name] = std::string(value.get());
}

void setEntry(hosted::SessionLogInfo& info, const char* name, const std::string& value) {
  if (!value.empty()) info.entries[name] = value;
}

// The host of an address text as a field; one that does not parse is left
// out.
void setHostEntry(hosted::SessionLogInfo& info, const char* name, const plat::String& text) {
  if (!text.get() || !*text.get()) return;
  try {
    setEntry(info, name, addressHost(text.get()));
  } catch (const plat::Exception& e) {
    vlog.writef(100, "Error getting %s: %s", name, e.str());
  }
}

std::string closeReason(const rfb::ConnClose& reason) {
  std::string out;
  if (reason.type() && *reason.type()) out = std::string("[") + reason.type() + "] ";
  out += reason.message() ? reason.message() : "";
  out.resize(utf8CutLength(out, kMaxReason));
  return out;
}

}  // namespace

plat::BoolParameter& sessionLogDirectParam() {
  static plat::BoolParameter p("_SessionLogDirect", "", false);
  return p;
}

std::string addressHost(const char* text) {
  std::string t(text ? text : "");
  const size_t via = t.find(" (via");
  if (via != std::string::npos) t.resize(via);
  std::string host;
  if (!t.empty() && t[0] == '[') {
    const size_t close = t.find(']');
    if (close == std::string::npos) throw plat::Exception("Unclosed bracket in address");
    host = t.substr(1, close - 1);
    const char* rest = t.c_str() + close + 1;
    if (*rest && !isPortSuffix(rest)) throw plat::Exception("Bad port in address");
  } else {
    const size_t colon = t.find(':');
    if (colon == std::string::npos || isIpv6(t)) {
      host = t;
    } else if (isPortSuffix(t.c_str() + colon)) {
      host = t.substr(0, colon);
    } else {
      throw plat::Exception("Bad address");
    }
  }
  if (host.empty() || host.find_first_of(" \t[]") != std::string::npos)
    throw plat::Exception("Bad host in address");
  return host;
}

SModuleSessionLog::SModuleSessionLog(score::SModuleMgr* core, JoinMgr* joinMgr,
                                     const plat::SharedPtr<hosted::HostedClients>& clients)
    : score::SModule(core), joinMgr_(joinMgr), clients_(clients) {
  (void)gAtStart;
  if (auto* zel = dynamic_cast<score::ZelServerCore*>(core)) zel->setAuditEventMgr(this);
  if (svr::SServerRfb* server = core->getServer()) server->addConnObserver(this);
  joinMgr_->addCallback(this, true);
  rebuild();
}

SModuleSessionLog::~SModuleSessionLog() {
  score::SModuleMgr* core = getCore();
  if (core->getAuditEventMgr() == this) {
    if (auto* zel = dynamic_cast<score::ZelServerCore*>(core)) zel->setAuditEventMgr(nullptr);
  }
  if (svr::SServerRfb* server = core->getServer()) server->removeConnObserver(this);
  joinMgr_->addCallback(this, false);
  sessionLog_.reset();
  discovery_ = nullptr;
}

void SModuleSessionLog::joinStateChanged(bool principalRefreshed) {
  vlog.writef(100, "joinMgrCredentialsChanged(%s)", principalRefreshed ? "true" : "false");
  rebuild();
}

void SModuleSessionLog::rebuild() {
  sessionLog_.reset();
  discovery_ = nullptr;
  const SCredentialsData& d = joinMgr_->credentialsData();
  if (!d.principal.get() || !*d.principal.get() || !clients_.get()) return;
  const plat::SharedPtr<hosted::HostedConfig>& config = joinMgr_->config();
  discovery_ = plat::SharedPtr<hosted::HostedDiscovery>(new hosted::HostedDiscovery(config, clients_));
  sessionLog_ = std::make_unique<hosted::HostedSessionLog>(config, this, clients_, discovery_);
}

bool SModuleSessionLog::counts(svr::SConn& conn) const {
  if (!sessionLog_) return false;
  if (sessionLogDirectParam().getValue()) return true;
  return dynamic_cast<hosted::HostedIo*>(conn.getIo()) != nullptr;
}

void SModuleSessionLog::addServerFields(hosted::SessionLogInfo& info) const {
  const SCredentialsData& d = joinMgr_->credentialsData();
  setEntry(info, "serverId", d.serverId);
  setEntry(info, "serverName", d.serverName);
  setEntry(info, "teamId", d.team.id);
}

hosted::SessionLogInfo SModuleSessionLog::describe(svr::SConn& conn, bool withPermissions,
                                                   const char* reason) const {
  hosted::SessionLogInfo info;
  addServerFields(info);
  io::Io* io = conn.getIo();
  if (auto* cloud = dynamic_cast<hosted::HostedIo*>(io)) {
    info.connKind = uint32_t(cloud->connectionKind());
    info.parlo = cloud->hasFlag("parlo");
    setHostEntry(info, "serverIp", cloud->localAddress());
    setHostEntry(info, "viewerIp", cloud->pathTo());
    std::string viewer = cloud->peerAddress().get() ? cloud->peerAddress().get() : "";
    if (viewer.size() > 2 && viewer.front() == '[' && viewer.back() == ']' &&
        isIpv6(viewer.substr(1, viewer.size() - 2)))
      viewer = viewer.substr(1, viewer.size() - 2);
    setEntry(info, "viewerId", viewer);
    if (const hosted::PeerUser* user = cloud->peerUser()) setEntry(info, "email", user->email);
  } else if (auto* tcp = dynamic_cast<io::TcpIo*>(io)) {
    try {
      setHostEntry(info, "serverIp", plat::String(tcp->localAddress().getHostStr()));
      setHostEntry(info, "viewerIp", plat::String(tcp->peerAddressInfo().getHostStr()));
    } catch (const plat::Exception& e) {
      vlog.writef(100, "Error getting addresses: %s", e.str());
    }
  }
  if (kxauth::SSession* session = conn.getSession()) setEntry(info, "userId", session->name);
  // Without a session there is nothing to say about permissions.
  if (withPermissions) {
    if (auto* s = dynamic_cast<kxauth::SSessionWithPerms*>(conn.getSession()))
      setEntry(info, "permissions", std::string(s->permissions.toString()));
  }
  if (reason) setEntry(info, "reason", std::string(reason));
  return info;
}

void SModuleSessionLog::connPhase(svr::SConn& conn, int phase) {
  if (phase != 2 || !counts(conn)) return;
  sessionLog_->sendAuthSuccess(describe(conn, true, nullptr));
}

void SModuleSessionLog::connRemoved(svr::SConn& conn, int lastPhase) {
  if (!counts(conn)) return;
  const std::string reason = closeReason(conn.getCloseReason());
  switch (lastPhase) {
    case 0:
    case 1:
      sessionLog_->sendAuthFail(describe(conn, false, reason.c_str()));
      sessionLog_->sendConnEnd(describe(conn, false, nullptr));
      break;
    case 2:
    case 3:
      sessionLog_->sendConnFail(describe(conn, false, reason.c_str()));
      break;
    case 4:
      sessionLog_->sendConnEnd(describe(conn, false, nullptr));
      break;
    default:
      break;
  }
}

void SModuleSessionLog::postAuditEvent(const char* event, svr::SConn* connection,
                                       const plat::StrMap& fields) {
  if (!sessionLog_) return;
  hosted::SessionLogInfo info;
  if (connection) {
    if (!counts(*connection)) return;
    info = describe(*connection, true, nullptr);
  } else {
    addServerFields(info);
  }
  if (!fields.empty()) {
    // One line: the body is a field of its own in the event.
    std::string body = "{";
    for (const auto& [name, value] : fields) {
      if (body.size() > 1) body += ",";
      body += plat::JsonString(name.get()).toString().get();
      body += ":";
      body += plat::JsonString(value.get()).toString().get();
    }
    info.entries["eventBody"] = body + "}";
  }
  sessionLog_->sendSessionLogEvent(event, info);
}

void SModuleSessionLog::auditSucceeded() {
  vlog.write(100, "Session log complete");
}

void SModuleSessionLog::auditFailed(const hosted::HostedException& error) {
  const char* message = error.message() ? error.message() : "";
  const char* colon = strchr(message, ':');
  const char* rest = "";
  if (colon) {
    rest = colon + 1;
    while (*rest == ' ')
      rest++;
  }
  vlog.writef(0, "Error: %s", rest);
}

}  // namespace hostedremoteaccess
