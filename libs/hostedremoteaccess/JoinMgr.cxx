#include "hostedremoteaccess/JoinMgr.h"

#include <algorithm>
#include <cstring>

#include "hosted/BootstrapRequestAttempts.h"
#include "hosted/HostedRequest.h"
#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CloudConfig.h"
#include "hostedremoteaccess/HostInfo.h"
#include "hostedremoteaccess/JoinToken.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hostedremoteaccess {
namespace {

plat::LogSrc vlog("JoinMgr");

bool isNetworkName(const char* name) {
  return strcmp(name, "Network") == 0 || strcmp(name, "HTTPInternalServerError") == 0 ||
         strcmp(name, "HTTPServiceUnavailable") == 0;
}

// Null for a field the record lacks, so the configuration has none either.
const char* orNull(const plat::String& s) {
  return s.isNull() ? nullptr : s.str();
}

}  // namespace

JoinMgr::Owner::~Owner() = default;
JoinMgr::Callback::~Callback() = default;
JoinMgr::OpCallback::~OpCallback() = default;

JoinMgr::JoinMgr(Owner* owner, plat::SharedPtr<hosted::HostedConfig> config, CapsClient* client,
                 PersistedBed* store, const char* updateId)
    : owner_(owner), store_(store), config_(std::move(config)), client_(client),
      updateId_(updateId),
      lastError_(std::make_unique<hosted::HostedException>(0, "GeneralError", "")) {
  SCredentialsCallback* self = this;
  credentials_ = std::make_unique<SCredentials>(client_, self, store_);
  updateConfig();
}

JoinMgr::JoinMgr(Owner* owner, const char* updateId)
    : owner_(owner), store_(nullptr), client_(nullptr), updateId_(updateId),
      lastError_(std::make_unique<hosted::HostedException>(0, "GeneralError", "")) {
  initServices();
}

void JoinMgr::initServices() {
  try {
    ownedStore_ = std::make_unique<PersistedBed>(&getCredentialsStore(nullptr), false, nullptr);
    store_ = ownedStore_.get();
    joinState_ = kJoinOk;
    notification_ = false;
    config_ = loadCloudConfig(&getCredentialsStore(nullptr));
    ownedClients_ = plat::SharedPtr<hosted::HostedClients>(new hosted::HostedClients(config_, nullptr));
    ownedAttempts_ = std::make_unique<hosted::BootstrapRequestAttempts>(*config_, *ownedClients_);
    ownedClient_ =
        std::make_unique<CapsClient>(config_, ownedClients_.get(), ownedAttempts_.get());
    client_ = ownedClient_.get();
    SCredentialsCallback* self = this;
    credentials_ = std::make_unique<SCredentials>(client_, self, store_);
    updateConfig();
  } catch (const plat::Exception& e) {
    vlog.writef(0, "Cannot initialize services: %s", e.message());
    // Nothing half-made stays reachable.
    credentials_.reset();
    client_ = nullptr;
    ownedClient_.reset();
    ownedAttempts_.reset();
    ownedClients_ = plat::SharedPtr<hosted::HostedClients>();
    config_ = plat::SharedPtr<hosted::HostedConfig>();
    if (initError_.isNull() || strcmp(initError_.str(), e.message()) != 0)
      initError_.assign(e.message());
  }
}

JoinMgr::~JoinMgr() {
  ops_.reset();
  credentials_.reset();
  ownedClient_.reset();
  ownedAttempts_.reset();
  ownedClients_ = plat::SharedPtr<hosted::HostedClients>();
}

const SCredentialsData& JoinMgr::credentialsData() const {
  static const SCredentialsData none;
  return credentials_ ? credentials_->data() : none;
}

hosted::BootstrapAttemptSource* JoinMgr::bootstrapAttempts() const {
  return ownedAttempts_.get();
}

void JoinMgr::setHostMode(const char* modeName, bool notService, int display) {
  modeName_.assign(modeName);
  notService_ = notService;
  display_ = display;
  if (!credentials_) return;
  credentials_->setHostMode(modeName, notService);
  credentials_->setDisplay(display);
}

void JoinMgr::addCallback(Callback* callback, bool add) {
  if (add) {
    observers_.push_back(callback);
    return;
  }
  auto it = std::find(observers_.begin(), observers_.end(), callback);
  if (it != observers_.end()) observers_.erase(it);
}

bool JoinMgr::isListenable() const {
  return credentials_ && credentials_->isJoined() && joinState_ != kJoinNoPrincipal &&
         joinState_ != kJoinObsolete;
}

void JoinMgr::updateConfig() {
  if (!config_ || !credentials_) return;
  const SCredentialsData& d = credentials_->data();
  config_->setPrincipalName(orNull(d.principal));
  config_->setPrincipalPassword(orNull(d.principalPassword));
  config_->setPrincipalToken(nullptr);
  config_->setServerId(orNull(d.serverId));
}

void JoinMgr::notifyObservers() {
  // An observer may withdraw itself while told.
  std::vector<Callback*> observers = observers_;
  for (Callback* c : observers)
    c->joinStateChanged(notification_);
}

void JoinMgr::notifyAll() {
  if (owner_) owner_->joinChanged();
  notifyObservers();
}

void JoinMgr::credentialsRenewed(bool principalRefreshed) {
  struct Restore {
    bool& flag;
    bool old;
    ~Restore() { flag = old; }
  } restore{notification_, notification_};
  notification_ = principalRefreshed;
  joinState_ = kJoinOk;
  updateConfig();
  notifyAll();
}

void JoinMgr::credentialsRenewFailed(const hosted::HostedException& failure) {
  const char* name = failure.errorName();
  joinState_ = kJoinOk;
  if (strcmp(name, kDirServerDeleted) == 0) {
    // The credentials emptied themselves: simply no longer joined.
  } else if (strcmp(name, kDirNoPrincipal) == 0) {
    joinState_ = kJoinNoPrincipal;
  } else if (strcmp(name, "CAPSObsolete") == 0) {
    joinState_ = kJoinObsolete;
  } else {
    joinState_ = isNetworkName(name) ? kJoinNetworkError : kJoinGeneralError;
    lastError_ = std::make_unique<hosted::HostedException>(failure.service(), failure);
  }
  vlog.writef(30, "Join state %d after %s", int(joinState_), name);
  updateConfig();
  notifyAll();
}

void JoinMgr::refreshStaleCredentials() {
  if (!credentials_ || !credentials_->isJoined())
    plat::fatalAssertion(
        plat::AssertionFail("creds.isJoined()", "libs/hostedremoteaccess/JoinMgr", __LINE__));
  joinState_ = kJoinNoPrincipal;
  credentials_->renewNow(false, true);
  if (owner_) owner_->joinChanged();
}

void JoinMgr::reload() {
  if (!credentials_) return;
  if (!credentials_->reload()) {
    updateConfig();
    return;
  }
  joinState_ = kJoinOk;
  updateConfig();
  notifyObservers();
}

void JoinMgr::join(const JoinToken& token, const plat::StringList& groupNames, OpCallback* done) {
  if (!credentials_) throw plat::Exception(initError_.str());
  if (ops_) throw plat::Exception("A directory operation is already running");
  if (credentials_->isJoined()) throw plat::Exception("Already joined to the cloud");
  opDone_ = done;
  notAllGroupsAdded_ = false;
  ServerOpsCallback* self = this;
  ops_ = std::make_unique<ServerOperations>(client_, self);
  HostInfo host = buildHostInfo(modeName_.str(), notService_, display_);
  ops_->registerServer(token.token(), host, updateId_.str(), groupNames);
}

void JoinMgr::leave(OpCallback* done) {
  if (!credentials_) throw plat::Exception(initError_.str());
  if (ops_) throw plat::Exception("A directory operation is already running");
  if (!credentials_->isJoined()) throw plat::Exception("Not joined to the cloud");
  opDone_ = done;
  ServerOpsCallback* self = this;
  ops_ = std::make_unique<ServerOperations>(client_, self);
  const SCredentialsData& d = credentials_->data();
  ops_->unregister(d.serverId.str(), d.serverSecret.str());
}

void JoinMgr::finishOp(const hosted::HostedException* failure) {
  OpCallback* done = opDone_;
  opDone_ = nullptr;
  ops_.reset();
  if (done) done->joinOpDone(failure);
}

void JoinMgr::serverOpSucceeded(const SCredentialsData& record, bool notAllGroupsAdded) {
  notAllGroupsAdded_ = notAllGroupsAdded;
  SCredentialsData d = record;
  try {
    store_->write(*d.toBed());
  } catch (const plat::Exception& e) {
    vlog.writef(0, "Error saving credentials: %.255s", e.message());
    hosted::HostedException failure(0, e, nullptr);
    finishOp(&failure);
    return;
  }
  credentials_->reload();
  joinState_ = kJoinOk;
  updateConfig();
  vlog.writef(30, "Joined the cloud as %s", d.serverId.str());
  notifyAll();
  finishOp(nullptr);
}

void JoinMgr::serverRead(const ServerEntry&) {}

void JoinMgr::serverUnregistered() {
  try {
    store_->remove();
  } catch (const plat::Exception& e) {
    vlog.writef(0, "Error removing credentials: %.255s", e.message());
  }
  credentials_->reload();
  joinState_ = kJoinOk;
  updateConfig();
  vlog.writef(30, "Left the cloud");
  notifyAll();
  finishOp(nullptr);
}

void JoinMgr::serverOpFailed(const hosted::HostedException& error) {
  hosted::HostedException failure(error.service(), error);
  vlog.writef(30, "Directory operation failed: %s", failure.message());
  finishOp(&failure);
}

void JoinMgr::serverOpRetrying(int) {}

}  // namespace hostedremoteaccess
