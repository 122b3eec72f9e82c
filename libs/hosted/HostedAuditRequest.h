#pragma once

// One audit event at a time to the audit endpoint of the hosted service
// that brokered a connection (the Rendezvous service or the Connection
// Broker), found through Discovery.
//
// Design notes. Idle (service index 0) -> looking up (service name set) ->
// request in flight -> idle. send() abandons the event under way without a
// word to the callback, so users that must not lose events queue them. The
// callback hears exactly once per event that completes: success (also on a
// 503: the audit service is down, nothing to retry), or failure with the
// error named CBAudit or RDVAudit.

#include <memory>
#include <string>

#include "hosted/Bed.h"
#include "hosted/HostedDiscovery.h"
#include "hosted/HostedException.h"
#include "hosted/HostedRequest.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"

namespace hosted {

class HostedClients;
class HostedConfig;

class HostedAuditCallback {
 public:
  virtual ~HostedAuditCallback();
  virtual void auditSucceeded() = 0;
  // error: valid during the call.
  virtual void auditFailed(const HostedException& error) = 0;
};

// The connection an audit event reports.
struct HostedAuditInfo {
  bool viaRendezvous = false;
  int method = 1;  // 1 peer-to-peer, 2 TURN, 4 data relay
  std::string secretHash;
  std::string rnsPrincipal;
  std::string cnnPrincipal;
  std::string relaySessionId;  // bytes
  bool hasRelaySessionId = false;
};

// Service Connection Broker or Rendezvous; the error names begin with
// "CB" or "RDV".
class HostedAuditException : public HostedException {
 public:
  // "CB"/"RDV" and the suffix ("Audit", "AuditUnavailable",
  // "AuditPayloadSize" have their own detail).
  HostedAuditException(int service, const char* suffix) noexcept;
  // From a caught failure: a 503 becomes ...AuditUnavailable, a 409
  // ...AuditPayloadSize.
  HostedAuditException(int service, const plat::Exception& cause) noexcept;
};

class HostedAuditRequest : public HostedRequestCallback, public HostedDiscoveryCallback {
 public:
  // destinations: the "audit-destinations" code, "BI" by default. callback
  // is not owned and outlives this.
  HostedAuditRequest(const plat::SharedPtr<HostedConfig>& config, HostedAuditCallback* callback,
                     const plat::SharedPtr<HostedClients>& clients,
                     const plat::SharedPtr<HostedDiscovery>& discovery,
                     const char* destinations = "BI");
  ~HostedAuditRequest() override;
  HostedAuditRequest(const HostedAuditRequest&) = delete;
  HostedAuditRequest& operator=(const HostedAuditRequest&) = delete;

  // parameters: a sequence of {"any/name", "any/value"} maps. index:
  // kServiceConnectionBroker or kServiceRendezvous.
  void send(const char* service, int index, const BedPtr& parameters);
  void sendSuccess(const HostedAuditInfo& info) { sendEvent("conn-success-v1", info); }
  void sendContinue(const HostedAuditInfo& info) { sendEvent("conn-continue-v1", info); }
  void sendEnd(const HostedAuditInfo& info) { sendEvent("conn-end-v1", info); }
  // Abandons the event under way; the callback hears nothing of it.
  void cancel();

  // The parameter sequence of a connection event.
  static BedPtr connectionParameters(const char* event, const HostedAuditInfo& info);

  bool idle() const { return index_ == 0; }

  void discovered(const char* service, const char* uri, const BedMap& data) override;
  void discoveryFailed(const char* service, const HostedException& error) override;
  void requestSucceeded(HostedRequest* request, const http::HttpBody& body,
                        const char* contentType) override;
  void requestFailed(HostedRequest* request, const plat::Exception& error) override;

 private:
  void sendEvent(const char* event, const HostedAuditInfo& info);

  plat::SharedPtr<HostedConfig> config_;
  plat::SharedPtr<HostedClients> clients_;
  plat::SharedPtr<HostedDiscovery> discovery_;
  std::string lookupService_;  // empty when no lookup is pending
  plat::MBuf<unsigned char> body_;
  int index_ = 0;
  std::unique_ptr<HostedRequest> request_;
  HostedAuditCallback* callback_;  // not owned; outlives this
  std::string destinations_;
};

}  // namespace hosted
