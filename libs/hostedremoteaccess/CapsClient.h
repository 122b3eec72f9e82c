#pragma once

// What the cloud API requests of one hosted configuration share: the hosted
// clients, the source of bootstrap attempts, and per service the node that
// answered last, so that later requests go there without asking the
// bootstrap configuration again. Lives on the event loop's thread and
// outlives its requests.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace hosted {
class BootstrapAttemptSource;
class HostedClients;
class HostedConfig;
}  // namespace hosted

namespace hostedremoteaccess {

// The services, by index.
enum CapsService : int {
  kCapsAuth = 0,
  kCapsDirectory = 1,
  kCapsGraphQuery = 2,
  kCapsPresence = 3,
};
inline constexpr int kCapsServiceCount = 4;

// "enterprise/auth-uris" ... "enterprise/presence-uris": the bootstrap
// parameter listing the service's nodes. Another index is a fatal assertion.
const char* serviceKey(int service);
// The index of a key, compared without regard to case; another key is a
// fatal assertion.
int serviceIndex(const char* key);

class CapsClient {
 public:
  using Values = std::map<std::string, std::string>;

  class Listener {
   public:
    virtual ~Listener();
    virtual void bootstrapValues(const Values& values) = 0;
  };

  // clients and attempts: not owned; outlive this.
  CapsClient(const plat::SharedPtr<hosted::HostedConfig>& config, hosted::HostedClients* clients,
             hosted::BootstrapAttemptSource* attempts);
  virtual ~CapsClient();
  CapsClient(const CapsClient&) = delete;
  CapsClient& operator=(const CapsClient&) = delete;

  // Null when none is recorded.
  const char* recordedUrl(int service) const;
  void forgetUrl(int service);
  // Records the node that answered, the bootstrap configuration's maximum
  // back-off and its values, which every listener is then given.
  void recordUrl(int service, const char* url, int32_t maxBackoffSecs, const Values& values);
  // Adding hands the values over at once when there are any.
  void setListener(Listener* listener, bool add);

  int32_t maxBackoffSecs() const { return maxBackoffSecs_; }
  const Values& bootstrapValues() const { return bootstrapValues_; }
  const plat::SharedPtr<hosted::HostedConfig>& config() const { return config_; }
  hosted::HostedClients& clients() const { return *clients_; }
  hosted::BootstrapAttemptSource* attempts() const { return attempts_; }

 private:
  plat::SharedPtr<hosted::HostedConfig> config_;
  hosted::HostedClients* clients_;            // not owned
  hosted::BootstrapAttemptSource* attempts_;  // not owned
  plat::String recordedUrl_[kCapsServiceCount];
  int32_t maxBackoffSecs_;
  Values bootstrapValues_;
  std::set<Listener*> listeners_;  // not owned; each removes itself
};

}  // namespace hostedremoteaccess
