#pragma once

// The server's membership of the cloud directory for the life of the
// process: the cloud credentials and their record, the shared hosted
// configuration kept in step with them, and the join state that the cloud
// modules follow. Joining and leaving go through the directory's operations.
// Main event-loop thread only.
//
// Join states: 0 ok, 1 general error, 2 network error, 3 principal being
// refreshed or missing in the directory, 4 obsolete client. States 3 and 4
// stop cloud listening; 1 and 2 only change the status shown.

#include <cstdint>
#include <memory>
#include <vector>

#include "hosted/HostedConfig.h"
#include "hosted/HostedException.h"
#include "hostedremoteaccess/SCredentials.h"
#include "hostedremoteaccess/ServerOperations.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace hosted {
class BootstrapAttemptSource;
class BootstrapRequestAttempts;
class HostedClients;
}  // namespace hosted

namespace hostedremoteaccess {

class CapsClient;
class JoinToken;
class PersistedBed;

class JoinMgr : private SCredentialsCallback, private ServerOpsCallback {
 public:
  enum JoinState : int32_t {
    kJoinOk = 0,
    kJoinGeneralError = 1,
    kJoinNetworkError = 2,
    kJoinNoPrincipal = 3,
    kJoinObsolete = 4,
  };

  // Told first of every change of state.
  class Owner {
   public:
    virtual ~Owner();
    virtual void joinChanged() = 0;
  };

  class Callback {
   public:
    virtual ~Callback();
    // principalRefreshed: the change is a renewal that brought a new
    // principal.
    virtual void joinStateChanged(bool principalRefreshed) = 0;
  };

  // The outcome of join or leave; failure null on success.
  class OpCallback {
   public:
    virtual ~OpCallback();
    virtual void joinOpDone(const hosted::HostedException* failure) = 0;
  };

  // The process's own services: the credentials store of the process's
  // application, the cloud configuration loaded from it, its clients and
  // API client. Never throws: a failure is logged, kept as initError() and
  // leaves the manager without services (no credentials, never listenable).
  // owner may be null. updateId: as below.
  JoinMgr(Owner* owner, const char* updateId);
  // owner may be null. config, client and store: not owned, outlive this;
  // the client is built on config. updateId: the installation's host
  // identifier, sent as the server's host id when joining (the caller reads
  // or makes it). Loads the record at once.
  JoinMgr(Owner* owner, plat::SharedPtr<hosted::HostedConfig> config, CapsClient* client,
          PersistedBed* store, const char* updateId);
  ~JoinMgr() override;
  JoinMgr(const JoinMgr&) = delete;
  JoinMgr& operator=(const JoinMgr&) = delete;

  // The host description sent when joining and renewing.
  void setHostMode(const char* modeName, bool notService, int display);

  // add false removes the first registration only.
  void addCallback(Callback* callback, bool add);

  bool isListenable() const;

  // The services refused the principal: state 3 and a renewal asking the
  // directory for a new one. Only while joined.
  void refreshStaleCredentials();

  // Takes up a record another process changed.
  void reload();

  // Copies the credentials into the shared configuration.
  void updateConfig();

  // Registers with the directory and keeps the new record; one operation
  // at a time. Raises plat::Exception when already joined or busy. done: not
  // owned; told of the outcome unless this is destroyed before.
  void join(const JoinToken& token, const plat::StringList& groupNames, OpCallback* done);
  // Unregisters and erases the record; raises plat::Exception when not
  // joined or busy.
  void leave(OpCallback* done);
  bool busy() const { return ops_ != nullptr; }
  bool notAllGroupsAdded() const { return notAllGroupsAdded_; }

  // Only with services: check hasCredentials() where initialisation may
  // have failed.
  SCredentials& credentials() { return *credentials_; }
  const SCredentials& credentials() const { return *credentials_; }
  bool hasCredentials() const { return bool(credentials_); }
  // The record held; an empty one without services.
  const SCredentialsData& credentialsData() const;
  // The failure of the service initialisation; null when there was none.
  const char* initError() const { return initError_.isNull() ? nullptr : initError_.str(); }
  const plat::SharedPtr<hosted::HostedConfig>& config() const { return config_; }
  // The clients and bootstrap attempts of the process's own services; null
  // without them and with the test constructor.
  const plat::SharedPtr<hosted::HostedClients>& clients() const { return ownedClients_; }
  hosted::BootstrapAttemptSource* bootstrapAttempts() const;
  CapsClient* client() const { return client_; }
  const plat::String& updateId() const { return updateId_; }
  // The credentials record; not owned.
  PersistedBed* store() const { return store_; }
  int32_t joinState() const { return joinState_; }
  const hosted::HostedException& lastError() const { return *lastError_; }

 private:
  void credentialsRenewed(bool principalRefreshed) override;
  void credentialsRenewFailed(const hosted::HostedException& failure) override;
  void serverOpSucceeded(const SCredentialsData& record, bool notAllGroupsAdded) override;
  void serverRead(const ServerEntry& entry) override;
  void serverUnregistered() override;
  void serverOpFailed(const hosted::HostedException& error) override;
  void serverOpRetrying(int delayMs) override;
  void initServices();
  void notifyAll();
  void notifyObservers();
  void finishOp(const hosted::HostedException* failure);

  Owner* owner_;  // not owned
  std::vector<Callback*> observers_;  // not owned
  PersistedBed* store_;  // not owned
  plat::SharedPtr<hosted::HostedConfig> config_;
  CapsClient* client_;  // not owned
  plat::String updateId_;
  plat::String modeName_{"user"};
  bool notService_ = true;
  int display_ = -1;
  // What the process's own manager owns; the test constructor's caller
  // holds them otherwise.
  std::unique_ptr<PersistedBed> ownedStore_;
  // Shared with the session log's requests.
  plat::SharedPtr<hosted::HostedClients> ownedClients_;
  std::unique_ptr<hosted::BootstrapRequestAttempts> ownedAttempts_;
  std::unique_ptr<CapsClient> ownedClient_;
  plat::String initError_;
  std::unique_ptr<SCredentials> credentials_;
  int32_t joinState_ = kJoinOk;
  std::unique_ptr<hosted::HostedException> lastError_;
  bool notification_ = false;
  std::unique_ptr<ServerOperations> ops_;
  OpCallback* opDone_ = nullptr;
  bool notAllGroupsAdded_ = false;
};

}  // namespace hostedremoteaccess
