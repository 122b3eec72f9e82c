#pragma once

// Where a named hosted service lives. The bootstrap walk yields an initial
// Discovery URI; that address is asked for the service "discovery", whose
// reply names the Discovery service proper, and every other service is
// asked there. Results are cached per name; failing servers are blacklisted
// for _HostedDiscoveryBlacklistTime, and while the blacklist is in force it
// goes with every request so that the service can offer other servers.
//
// Design notes. At most one task per name; a task is one-shot: it is taken
// out of the map when it delivers, so a lookup made from inside a callback
// starts a new one. A task delivers from its timer, never from inside
// lookup(). Every callback of a delivery is watched: one that was destroyed
// or cancelled by an earlier callback of the same delivery is skipped. Only
// https addresses ever receive a request: the initial URI is checked by the
// bootstrap, every "dsy/service-uri" here before anything is sent to it.

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "hosted/HostedBootstrap.h"
#include "hosted/HostedException.h"
#include "hosted/HostedRequest.h"
#include "plat/ConfigParameter.h"
#include "plat/DeleteGuard.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "plat/Timer.h"

namespace hosted {

class BedMap;
class HostedClients;
class HostedConfig;

extern plat::IntParameter discoveryBlacklistTime;  // _HostedDiscoveryBlacklistTime, seconds

class HostedDiscoveryCallback {
 public:
  virtual ~HostedDiscoveryCallback();
  // data: the service's reply, valid during the call.
  virtual void discovered(const char* service, const char* uri, const BedMap& data) = 0;
  // error: valid during the call.
  virtual void discoveryFailed(const char* service, const HostedException& error) = 0;

 private:
  friend class HostedDiscovery;
  plat::DeleteGuard lifetime_;  // watched while a delivery calls several users
};

// Service Discovery. A 204 (service unknown) becomes "DSYNoService".
class HostedDiscoveryException : public HostedException {
 public:
  // From a caught failure, with the name its cause gives it.
  explicit HostedDiscoveryException(const plat::Exception& cause) noexcept;
  // "DSYNoService" gets the detail "Unable to find service".
  explicit HostedDiscoveryException(const char* errorName) noexcept;
};

class HostedDiscovery : public HostedBootstrapCallback, public HostedDiscoveryCallback {
 public:
  HostedDiscovery(const plat::SharedPtr<HostedConfig>& config,
                  const plat::SharedPtr<HostedClients>& clients);
  ~HostedDiscovery() override;
  HostedDiscovery(const HostedDiscovery&) = delete;
  HostedDiscovery& operator=(const HostedDiscovery&) = delete;

  // callback (not owned; it cancels before it goes) is called once, later,
  // unless it cancels first.
  void lookup(const char* service, HostedDiscoveryCallback* callback);
  void cancel(const char* service, HostedDiscoveryCallback* callback);
  // Drops the cached result; a waiting task starts again from "discovery".
  void invalidate(const char* service);
  // Puts the server of uri on the blacklist; returns the retry delay in ms.
  int blacklist(const char* uri);
  int maxBackoffSecs() const { return bootstrap_.maxBackoffSecs(); }

  // What tests look at.
  const char* currentDiscoveryUri() const { return currentUri_.get(); }
  bool isCached(const char* service) const { return cache_.count(service) != 0; }
  bool hasTask(const char* service) const { return tasks_.count(service) != 0; }
  const std::set<std::string>& blacklistKeys() const { return blacklist_; }
  HostedBootstrap& bootstrap() { return bootstrap_; }

  void initialDiscoveryUri(const char* uri) override;
  void bootstrapFailed(const HostedException& error) override;
  void discovered(const char* service, const char* uri, const BedMap& data) override;
  void discoveryFailed(const char* service, const HostedException& error) override;

 private:
  class Task;
  friend class Task;
  struct Cached {
    std::string uri;
    http::HttpBody body;
  };

  // The blacklist's key of uri, "%s://%s/"; raises "Bad uri" without
  // scheme or host.
  static std::string serverKey(const char* uri);
  // Empties an expired blacklist; whether one is in force afterwards.
  bool blacklistInForce();
  bool isBlacklisted(const char* uri);
  void startTask(Task& task, const char* base);
  void failAll(const HostedException& error);
  plat::SharedPtr<Task> shareOf(Task* task);
  void deliver(plat::SharedPtr<Task> task);

  // Declared before the bootstrap, so the bootstrap (whose attempt uses the
  // clients) goes first.
  plat::SharedPtr<HostedConfig> config_;
  plat::SharedPtr<HostedClients> clients_;
  HostedBootstrap bootstrap_;
  plat::String currentUri_;  // always the initial Discovery URI
  std::map<std::string, plat::SharedPtr<Task>> tasks_;
  std::map<std::string, Cached> cache_;
  std::set<std::string> blacklist_;
  int64_t blacklistExpiry_ = 0;  // monotonic, 100-ns units
  // Tasks in delivery: out of the map, but their users may still cancel.
  std::vector<Task*> delivering_;
};

}  // namespace hosted
