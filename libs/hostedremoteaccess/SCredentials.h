#pragma once

// The cloud credentials of this server for the life of the process: loaded
// from the persistent store, saved on every change, handed to cloud API
// requests as basic credentials, and renewed through the directory on an
// absolute timer from the time the directory asks for ("renewFrom"), with
// the hosted back-off between failed attempts. Main event-loop thread only.
//
// States: not joined (nothing scheduled); joined and idle (the timer armed
// when enabled); renewing (one RenewRequest; the timer not armed);
// obsolete (every renewal fails at once with "CAPSObsolete", none follows).
//
// The credentials are dropped only when the directory has twice in a row,
// a back-off wait apart, confirmed the entry gone ("DIRServerDeleted"): one
// refusal by a proxy or a service that stumbles must not un-join the server.

#include <cstdint>
#include <memory>

#include "hosted/HostedBackoff.h"
#include "hosted/HostedException.h"
#include "hostedremoteaccess/CapsCredProvider.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/ServerOperations.h"
#include "plat/ConfigParameter.h"
#include "plat/Timer.h"
#include "plat/svc/AbsoluteTimer.h"

namespace hostedremoteaccess {

class CapsClient;
class PersistedBed;

extern plat::IntParameter cloudMaxRenewDelaySecs;

class SCredentialsCallback {
 public:
  virtual ~SCredentialsCallback();
  virtual void credentialsRenewed(bool principalRefreshed) = 0;
  virtual void credentialsRenewFailed(const hosted::HostedException& error) = 0;
};

class SCredentials : public CapsCredProvider, private plat::AbsoluteTimer::Callback {
 public:
  // client, callback and store: not owned; outlive this. Reads the store.
  SCredentials(CapsClient* client, SCredentialsCallback* callback, PersistedBed* store);
  ~SCredentials() override;
  SCredentials(const SCredentials&) = delete;
  SCredentials& operator=(const SCredentials&) = delete;

  bool isJoined() const { return data_.isJoined(); }
  const SCredentialsData& data() const { return data_; }
  // Re-reads the store; true when the identifier or the joined state changed.
  bool reload();
  // Writes the record, or removes it when not joined; failures are logged.
  void save();
  void setRenewalEnabled(bool enable);
  void renewNow(bool resetRenewFrom, bool refreshPrincipal);
  void stopRenewal();
  int64_t nextRenewalTime() const { return nextRenewalTime(data_.renewFrom); }
  // When to renew for a renewFrom (system times, 100-ns units).
  static int64_t nextRenewalTime(int64_t renewFrom);

  bool getBearerToken(plat::String& token) override;
  bool getBasicCredentials(plat::String& user, plat::String& password) override;

  // The host description of renewals.
  void setDisplay(int display) { display_ = display; }
  void setHostMode(const char* modeName, bool notService);

  // For the owner's status and for tests.
  bool renewing() const { return renewRequest_ != nullptr; }
  bool renewalEnabled() const { return enabled_; }
  bool refreshPrincipal() const { return refreshPrincipal_; }
  bool obsolete() const { return obsolete_; }
  const plat::AbsoluteTimer& renewalTimer() const { return renewalTimer_; }

 private:
  class RenewRequest;
  friend class RenewRequest;

  void absoluteTimerFired(plat::AbsoluteTimer* timer) override;
  void scheduleRenewal(int64_t time);
  void cancel();
  void startRequest();
  void renewSucceeded(bool refreshed);
  void renewFailed(const hosted::HostedException& error);

  CapsClient* client_;               // not owned
  SCredentialsCallback* callback_;   // not owned
  PersistedBed* store_;              // not owned
  int display_ = -1;
  plat::String modeName_{"user"};
  bool notService_ = true;
  bool enabled_ = false;
  bool refreshPrincipal_ = false;
  bool obsolete_ = false;
  bool goneOnce_ = false;  // the last renewal found the entry gone
  plat::AbsoluteTimer renewalTimer_;
  std::unique_ptr<RenewRequest> renewRequest_;
  hosted::HostedBackoff backoff_;
  SCredentialsData data_;
};

}  // namespace hostedremoteaccess
