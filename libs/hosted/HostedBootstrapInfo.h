#pragma once

// One named parameter of the bootstrap configuration for a user that needs
// it rather than a Discovery address (the cloud API's service lists, cloud
// sign-on's public key). The values of one configuration (a list separated
// by ';') are handed out one at a time, each at most once: those of
// `_HostedBootstrapInfoOverride` first, smallest first, then the
// configuration's own in an order shuffled per host but stable. When a
// value does not serve, the user asks again and gets the next; when a
// configuration from the cache is used up, the bootstrap servers are asked
// for a fresh one; when nothing is left, the user hears of the failure.
//
// States: idle after construction and after each call of the callback;
// busy between refetch and the next callback (the timer pending, or an
// attempt running). Values and bootstrap URIs are consumed and never come
// back.

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hosted/BootstrapConfig.h"
#include "hosted/HostedException.h"
#include "plat/SharedPtr.h"
#include "plat/Timer.h"

namespace hosted {

class HostedConfig;
class HostedBootstrapInfo;

class HostedBootstrapInfoCallback {
 public:
  virtual ~HostedBootstrapInfoCallback();
  virtual void parameterValue(const char* value) = 0;
  virtual void parameterFailed(const HostedException& error) = 0;
};

// The one step that needs the network: an attempt on one bootstrap URI.
// In the program it is the bootstrap client's request, which answers from
// the bootstrap cache while that holds a valid configuration from the same
// URL and otherwise fetches, verifies and caches.
class BootstrapAttemptSource {
 public:
  // Destroying an attempt cancels it: no outcome reaches the fetcher after.
  class Attempt {
   public:
    virtual ~Attempt();
  };
  virtual ~BootstrapAttemptSource();
  // Starts an attempt on uri. Its outcome reaches info later, from the
  // event loop, as bootstrapReceived or bootstrapRequestFailed, which may
  // destroy the attempt.
  virtual std::unique_ptr<Attempt> begin(const char* uri, HostedBootstrapInfo* info) = 0;
};

class HostedBootstrapInfo : public plat::Timer::Callback {
 public:
  // config, attempts and callback are not owned and outlive this. The
  // order of the values is seeded from hostName (null: this machine's name
  // up to its first dot). Makes no request.
  HostedBootstrapInfo(HostedConfig* config, BootstrapAttemptSource* attempts,
                      HostedBootstrapInfoCallback* callback, const char* parameterName,
                      const char* hostName = nullptr);
  // Ends a running attempt without a callback.
  ~HostedBootstrapInfo() override;
  HostedBootstrapInfo(const HostedBootstrapInfo&) = delete;
  HostedBootstrapInfo& operator=(const HostedBootstrapInfo&) = delete;

  // Asks for the (next) value after delayMs. error: why the previous value
  // did not serve, or null. Only while idle: once at start, then once after
  // each callback.
  void refetch(const HostedException* error, int delayMs);

  // A value the user took from elsewhere (the node that answered last
  // time): it is not handed out afterwards.
  void markUsed(const char* value);

  // The "btp/max-backoff-secs" of the latest configuration (the built-in
  // one's until another arrives): the users bound their retry delays by it.
  int32_t maxBackoffSecs() const { return maxBackoffSecs_; }
  // The parameters of the latest configuration received.
  const std::map<std::string, std::string>& parameters() const { return parameters_; }

  // Outcomes of the running attempt. fetched: it went to the network
  // (false: answered from the cache).
  void bootstrapReceived(const plat::SharedPtr<BootstrapConfig>& config, bool fetched);
  void bootstrapRequestFailed(const HostedException& error);

  bool handleTimeout(plat::Timer* timer) override;

 private:
  void buildList();
  void nextStep();
  void handOutNext();
  // The user's last error when it names a service, else this one.
  void fail(const HostedException& otherwise);
  // _HostedBootstrapInfoOverride's values for this parameter, not yet used.
  std::set<std::string> overrides() const;
  void appendOverrides(const std::set<std::string>& values);

  HostedConfig* config_;                   // not owned
  BootstrapAttemptSource* attempts_;       // not owned
  HostedBootstrapInfoCallback* callback_;  // not owned
  std::string parameterName_;
  uint64_t seed_;
  bool listBuilt_ = false;
  int32_t maxBackoffSecs_ = 0;
  std::map<std::string, std::string> parameters_;
  std::vector<std::string> pending_;  // the next is taken from the end
  std::set<std::string> used_;
  std::vector<std::string> bootstrapUris_;  // the next is taken from the end
  HostedException lastError_;
  std::unique_ptr<BootstrapAttemptSource::Attempt> attempt_;
  plat::Timer fetchTimer_;
};

}  // namespace hosted
