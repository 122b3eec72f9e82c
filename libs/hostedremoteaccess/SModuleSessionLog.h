#pragma once

// The cloud session log of one server core: every connection that
// authenticates, fails or ends becomes an event with the server's cloud
// identity, the viewer's addresses and identity, the permissions and the
// reason; other modules post further audit events through the core. Only
// cloud connections count unless "_SessionLogDirect" is set.
//
// Design notes. Two states: inactive (no session-log client: not joined, or
// the credentials carry no principal yet) and active. Every credentials
// change rebuilds the client and its discovery, dropping what the old one
// still had in hand; so a connection still open when the server leaves the
// directory sends nothing more. Main event-loop thread only.

#include <memory>
#include <string>

#include "hosted/HostedAuditRequest.h"
#include "hosted/HostedSessionLog.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "plat/SharedPtr.h"
#include "score/AuditEventMgr.h"
#include "score/SModule.h"
#include "svr/ConnNotifier.h"

namespace hosted {
class HostedClients;
class HostedDiscovery;
}  // namespace hosted

namespace io {
class Io;
}

namespace plat {
class BoolParameter;
}

namespace hostedremoteaccess {

// "_SessionLogDirect".
plat::BoolParameter& sessionLogDirectParam();

// The host of an address text: the text before " (via", as a host with an
// optional port (":port" or "::port"), IPv6 without brackets. Raises
// plat::Exception when it does not parse.
std::string addressHost(const char* text);

class SModuleSessionLog : public score::SModule,
                          private svr::ConnNotifier::Callback,
                          private JoinMgr::Callback,
                          public score::AuditEventMgr,
                          public hosted::HostedAuditCallback {
 public:
  // joinMgr: not owned; outlives this. clients: the hosted clients the join
  // manager's requests go through.
  SModuleSessionLog(score::SModuleMgr* core, JoinMgr* joinMgr,
                    const plat::SharedPtr<hosted::HostedClients>& clients);
  ~SModuleSessionLog() override;

  void postAuditEvent(const char* event, svr::SConn* connection,
                      const plat::StrMap& fields) override;

  bool active() const { return sessionLog_ != nullptr; }

  void auditSucceeded() override;
  void auditFailed(const hosted::HostedException& error) override;

 private:
  void connPhase(svr::SConn& conn, int phase) override;
  void connRemoved(svr::SConn& conn, int lastPhase) override;
  void joinStateChanged(bool principalRefreshed) override;

  void rebuild();
  bool counts(svr::SConn& conn) const;
  // The body of an event about conn; reason may be null.
  hosted::SessionLogInfo describe(svr::SConn& conn, bool withPermissions,
                                  const char* reason) const;
  void addServerFields(hosted::SessionLogInfo& info) const;

  JoinMgr* joinMgr_;  // not owned
  plat::SharedPtr<hosted::HostedClients> clients_;
  plat::SharedPtr<hosted::HostedDiscovery> discovery_;
  std::unique_ptr<hosted::HostedSessionLog> sessionLog_;
};

}  // namespace hostedremoteaccess
