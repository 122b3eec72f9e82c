#pragma once

// The session-log events of cloud connections, posted one at a time and in
// the order posted to the audit endpoint of the Rendezvous service or of the
// Connection Broker (destinations "CAPS").
//
// Design notes. The queue is empty when idle; otherwise its front event is
// being delivered and the others wait. Each posted event gets exactly one
// outcome, in posting order; nothing is retried. While the audit endpoint
// stalls the queue is bounded: posting to a full queue drops the oldest
// waiting event, and the owner hears at once that it failed (so its outcome
// comes before that of the event in flight). Destruction drops the pending
// events without a word.

#include <stdint.h>

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "hosted/Bed.h"
#include "hosted/HostedAuditRequest.h"
#include "plat/DeleteGuard.h"
#include "plat/SharedPtr.h"

namespace hosted {

class HostedClients;
class HostedConfig;
class HostedDiscovery;

struct SessionLogInfo {
  bool viaRendezvous = false;
  // Bit 0: peer to peer; any other non-zero value: relayed; 0: direct.
  uint32_t connKind = 0;
  bool parlo = false;
  // Byte-wise name order; an absent value is left out of the event.
  std::map<std::string, std::optional<std::string>> entries;
};

class HostedSessionLog : public HostedAuditCallback {
 public:
  // Events waiting behind the one being delivered, at most.
  static constexpr size_t kMaxWaiting = 256;

  // owner: not owned, outlives this; hears the outcome of every event.
  HostedSessionLog(const plat::SharedPtr<HostedConfig>& config, HostedAuditCallback* owner,
                   const plat::SharedPtr<HostedClients>& clients,
                   const plat::SharedPtr<HostedDiscovery>& discovery);
  ~HostedSessionLog() override;
  HostedSessionLog(const HostedSessionLog&) = delete;
  HostedSessionLog& operator=(const HostedSessionLog&) = delete;

  void sendSessionLogEvent(const char* eventType, const SessionLogInfo& info);
  void sendAuthSuccess(const SessionLogInfo& info) {
    sendSessionLogEvent("connection_authentication_success", info);
  }
  void sendAuthFail(const SessionLogInfo& info) {
    sendSessionLogEvent("connection_authentication_fail", info);
  }
  void sendConnEnd(const SessionLogInfo& info) { sendSessionLogEvent("connection_end", info); }
  void sendConnFail(const SessionLogInfo& info) { sendSessionLogEvent("connection_fail", info); }

  // "peer_to_peer_connection", "data_relay_connection" or
  // "direct_connection", and "_Parlo" for a Parlo connection.
  static std::string connectionType(const SessionLogInfo& info);
  // The event's parameter sequence, in byte-wise name order.
  static BedPtr parameters(const char* eventType, const SessionLogInfo& info);

  size_t pending() const { return queue_.size(); }

  void auditSucceeded() override;
  void auditFailed(const HostedException& error) override;

 private:
  struct Event {
    bool viaRendezvous;
    BedPtr parameters;
  };

  void sendFront();
  // Takes the front event off, tells the owner, then sends the next one.
  void finishFront(const HostedException* error);

  HostedAuditRequest audit_;
  HostedAuditCallback* owner_;  // not owned; outlives this
  std::deque<Event> queue_;
  // Set while the owner hears of the front event: an event it posts then
  // waits for the send that follows.
  bool telling_ = false;
  plat::DeleteGuard lifetime_;  // the owner may destroy this from its callback
};

}  // namespace hosted
