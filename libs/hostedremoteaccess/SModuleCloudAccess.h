#pragma once

// Makes one server core reachable through the cloud: while the server is
// joined and AllowCloudRfb is on, a hosted listener long-polls the
// rendezvous under the server's identity and every connection it accepts
// reaches the core's RFB server marked "CloudAccess".
//
// Design notes. States: idle (no listener, retry timer stopped), waiting
// (no listener, timer running), listening (listener present). Listening
// starts only when the retry timer fires, never inside a notification, so
// a listener is never replaced from inside one of its own callbacks'
// callers. Rendezvous failures wait: stale credentials none (the join
// manager renews first and tells us), a duplicate identity the maximum
// back-off, the rest 5, 10, 20 ... s up to that maximum. Main event-loop
// thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "hosted/HostedBackoff.h"
#include "hosted/HostedRendezvous.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/SModuleCloudJoin.h"
#include "io/IoAcceptor.h"
#include "os/PowerMonitor.h"
#include "plat/ConfigParameter.h"
#include "plat/ParameterChangedCallback.h"
#include "plat/Timer.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "svr/ConnNotifier.h"

namespace hosted {
class HostedListener;
class HostedOfferCallback;
}  // namespace hosted

namespace score {
class SFeatureManager;
}

namespace hostedremoteaccess {

plat::BoolParameter& allowCloudRfbParam();    // AllowCloudRfb
plat::BoolParameter& allowCloudRelayParam();  // AllowCloudRelay

// The connection types a new listener allows: _CloudConnTypes, without the
// relays when AllowCloudRelay is off, without the UDP relay when the
// UDP-relay feature is off.
uint32_t allowedConnTypes(bool udpRelayAllowed);

// One refresh action of the rendezvous: its name and, for
// "end-connection", the endpoint names of the viewer and of this server as
// cloud connections carry them (empty when not given).
struct RefreshAction {
  std::string action;
  std::string viewerEndpoint;
  std::string serverEndpoint;
};

// The BED map of a refresh action's data, at most 65536 bytes. Raises
// plat::Exception (BED errors among them) for anything else; a later
// parameter overrides an earlier one, unknown names are ignored.
RefreshAction readRefreshAction(const unsigned char* data, int len);

class SModuleCloudAccess : public score::SModule,
                           public io::IoAcceptor,
                           public svr::ConnNotifier::Callback,
                           public SModuleCloudJoin::AccessCallback,
                           public JoinMgr::Callback,
                           public hosted::HostedRendezvousCallback,
                           public hosted::HostedRendezvousRefreshCallback,
                           public plat::Timer::Callback,
                           public os::PowerMonitor::Callback,
                           public plat::ParameterChangedCallback {
 public:
  // Every pointer: not owned, outlives this. features: null for the
  // process's. cloudJoin: the same core's join-status module.
  SModuleCloudAccess(score::SModuleMgr* core, score::SFeatureManager* features, JoinMgr* joinMgr,
                     SModuleCloudJoin* cloudJoin, hosted::HostedOfferCallback* offerCallback,
                     bool udpRelayAllowed);
  ~SModuleCloudAccess() override;

  // score::SModule
  void configChanged(score::SModuleMgr* core) override;
  void updateStatus(score::SModuleMgr* core) override;
  void addCoreStatus(bool value, plat::StrMap& properties) override;
  // io::IoAcceptor
  void ioAccept(io::IoPtr io) override;
  // svr::ConnNotifier::Callback
  void connPhase(svr::SConn& conn, int phase) override;
  // SModuleCloudJoin::AccessCallback
  bool isCloudAccessAllowed() override;
  void cloudStatus() override;
  bool retryNow() override;
  // JoinMgr::Callback
  void joinStateChanged(bool principalRefreshed) override;
  // hosted::HostedRendezvousCallback
  void listeningFailed(hosted::HostedRendezvous* rendezvous, const hosted::HostedException& error,
                       int maxBackoffSecs) override;
  void stateChanged(hosted::HostedRendezvous* rendezvous, int state) override;
  void pollSucceeded() override;
  // hosted::HostedRendezvousRefreshCallback
  void refreshRendezvous(plat::MBuf<unsigned char>& data) override;
  void refreshOfferData(plat::MBuf<unsigned char>& out) override;
  // plat::Timer::Callback
  bool handleTimeout(plat::Timer* timer) override;
  // os::PowerMonitor::Callback
  void onResume() override;
  // plat::ParameterChangedCallback
  void parameterChanged(plat::ConfigParameter* parameter, int priority) override;

  void setUdpRelayAllowed(bool allowed);
  // Joined, and the rendezvous refused the identity as another server's.
  bool inConflict() const;

  // What tests look at.
  hosted::HostedListener* listener() const { return listener_.get(); }
  const plat::Timer& retryTimer() const { return retryTimer_; }
  int rendezvousState() const { return rendezvousState_; }
  const hosted::HostedException* lastFailure() const { return lastFailure_.get(); }

 private:
  bool joined() const;
  uint32_t maxBackoffSecs() const;
  void startRetry(int64_t secs);
  void updateListening();
  void startListening();
  void stopListening();
  void connTypesChanged();
  void raise(const score::StatusEvent& event);
  void removeEvent(const char* name);
  void removeNodes();

  score::SFeatureManager* features_;            // not owned
  JoinMgr* joinMgr_;                            // not owned
  SModuleCloudJoin* cloudJoin_;                 // not owned
  hosted::HostedOfferCallback* offerCallback_;  // not owned
  bool udpRelayAllowed_;
  std::unique_ptr<hosted::HostedListener> listener_;
  std::optional<std::string> listeningName_;
  std::optional<std::string> listeningPrincipal_;
  std::unique_ptr<hosted::HostedException> lastFailure_;
  int rendezvousState_ = 0;
  hosted::HostedBackoff backoff_;
  plat::Timer retryTimer_{this};
  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
  bool powerRegistered_ = false;
};

}  // namespace hostedremoteaccess
