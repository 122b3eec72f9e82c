#pragma once

// The bootstrap fetches of one set of hosted clients: at most one GET per
// URL at a time, shared by every attempt that asks for that URL meanwhile.
// The reply is verified (a plain-http one must carry a valid signature),
// stored in the bootstrap cache when signed, and handed to every attempt
// that waited for it, the latest subscriber first.
//
// An HTTP request whose subscribers have all gone still finishes, is still
// verified, and still refreshes the cache.

#include <memory>
#include <vector>

#include "hosted/HostedRequest.h"

namespace hosted {

class BootstrapRequest;
class HostedClients;
class HostedConfig;

class BootstrapClient : public HostedRequestCallback {
 public:
  // clients and config are not owned: the clients own this, and hold the
  // configuration for as long.
  BootstrapClient(HostedClients& clients, HostedConfig& config);
  ~BootstrapClient() override;
  BootstrapClient(const BootstrapClient&) = delete;
  BootstrapClient& operator=(const BootstrapClient&) = delete;

  // Subscribes the attempt (not owned) to the GET of url, starting one when
  // none runs for it.
  void request(const char* url, BootstrapRequest* attempt);
  // Removes the attempt from every subscriber list; the GETs go on.
  void cancel(BootstrapRequest* attempt);

  // GETs running.
  int openRequests() const { return int(open_.size()); }

  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;

 private:
  struct Entry {
    std::unique_ptr<HostedRequest> request;
    std::vector<BootstrapRequest*> subscribers;  // not owned
  };

  // Takes the entry of request out of the list; its request is kept alive
  // in the result until the caller is done with it.
  Entry take(HostedRequest* request);
  // Tells each subscriber, the latest first, skipping those destroyed by an
  // earlier one's callback.
  template <typename Tell>
  static void tellAll(const std::vector<BootstrapRequest*>& subscribers, Tell tell);

  HostedClients& clients_;  // not owned; owns this
  HostedConfig& config_;    // not owned; outlives this
  std::vector<Entry> open_;
};

}  // namespace hosted
