#pragma once

// Whether this server is joined to the cloud directory and how its
// credential renewals fare, for one server core: the "Dgn/Cloud" nodes of
// the "Info" tree, the "CloudJoin" event of a failed renewal,
// "cloudRefreshAllowed" to the UI program and its "refreshCloudStatus"
// request. Main event-loop thread only.

#include <functional>

#include "io/MsgIpc.h"
#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "score/StatusEvent.h"

namespace hosted {
class HostedException;
}

namespace hostedremoteaccess {

class JoinMgr;

// The event of a network failure: the proxy's own texts when a proxy
// refused or failed in a way the user can mend, else the plain network
// event. In the current locale.
score::StatusEvent getNetworkErrorStatusEvent(const hosted::HostedException& failure);

class SModuleCloudJoin : public score::SModule, private io::MsgIpc::Reader {
 public:
  // What the core's cloud-listening module answers.
  class AccessCallback {
   public:
    virtual ~AccessCallback();
    virtual bool isCloudAccessAllowed() = 0;
    virtual void cloudStatus() = 0;
    // True when a pending listening retry was cut short.
    virtual bool retryNow() = 0;
  };

  // core and joinMgr: not owned, outlive this. reload: what the server's
  // reload does for the feature; empty for the join manager's own reload.
  SModuleCloudJoin(score::SModuleMgr* core, JoinMgr* joinMgr, std::function<void()> reload = {});
  // Withdraws its nodes, events and reader.
  ~SModuleCloudJoin() override;

  void updateStatus(score::SModuleMgr* core) override;
  void reload() override;

  // Every change of the join manager, told by the feature.
  void joinChanged();
  void refreshStatus();

  // Set and cleared by the cloud-listening module only; not owned.
  void setAccessCallback(AccessCallback* callback) { access_ = callback; }
  AccessCallback* accessCallback() const { return access_; }
  JoinMgr* joinMgr() const { return joinMgr_; }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void raise(const score::StatusEvent& event);
  void removeEvents();
  void removeNodes();

  JoinMgr* joinMgr_;  // not owned
  std::function<void()> reload_;
  AccessCallback* access_ = nullptr;  // not owned
  score::StatusDbOwner info_;
  score::StatusDbOwner events_;
};

}  // namespace hostedremoteaccess
