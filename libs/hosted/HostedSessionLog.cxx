#include "hosted/HostedSessionLog.h"

#include "plat/LogSrc.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedSessionLog");

BedPtr nameValue(const std::string& name, const std::string& value) {
  plat::SharedPtr<BedMap> map(new BedMap);
  map->set("any/name", makeBed<BedString>(name.c_str(), int(name.size())));
  map->set("any/value", makeBed<BedString>(value.c_str(), int(value.size())));
  return map;
}

}  // namespace

HostedSessionLog::HostedSessionLog(const plat::SharedPtr<HostedConfig>& config,
                                   HostedAuditCallback* owner,
                                   const plat::SharedPtr<HostedClients>& clients,
                                   const plat::SharedPtr<HostedDiscovery>& discovery)
    : audit_(config, this, clients, discovery, "CAPS"), owner_(owner) {}

HostedSessionLog::~HostedSessionLog() = default;

std::string HostedSessionLog::connectionType(const SessionLogInfo& info) {
  std::string type = (info.connKind & 1) ? "peer_to_peer_connection"
                     : info.connKind     ? "data_relay_connection"
                                         : "direct_connection";
  if (info.parlo) type += "_Parlo";
  return type;
}

BedPtr HostedSessionLog::parameters(const char* eventType, const SessionLogInfo& info) {
  std::map<std::string, std::optional<std::string>> entries = info.entries;
  entries["eventType"] = std::string(eventType);
  entries["connectionType"] = connectionType(info);
  plat::SharedPtr<BedSeq> seq(new BedSeq);
  for (const auto& e : entries)
    if (e.second) seq->append(nameValue(e.first, *e.second));
  return seq;
}

void HostedSessionLog::sendSessionLogEvent(const char* eventType, const SessionLogInfo& info) {
  std::string type = connectionType(info);
  vlog.debug("sendSessionLogEvent(%s)", eventType);
  vlog.debug("  conn=%s", type.c_str());
  for (const auto& e : info.entries)
    vlog.debug("  %s=%s", e.first.c_str(), e.second ? e.second->c_str() : "<null>");

  queue_.push_back(Event{info.viaRendezvous, parameters(eventType, info)});
  if (queue_.size() == 1) {
    if (!telling_) sendFront();
    return;
  }
  if (queue_.size() <= kMaxWaiting + 1) return;

  // The endpoint stalls: the oldest waiting event (behind the one in
  // flight) goes, and its owner hears of it now.
  Event dropped = std::move(queue_[1]);
  queue_.erase(queue_.begin() + 1);
  int index = dropped.viaRendezvous ? kServiceRendezvous : kServiceConnectionBroker;
  vlog.status("Session log queue full: dropping the oldest waiting event");
  HostedAuditException error(index, "Audit");
  owner_->auditFailed(error);
}

void HostedSessionLog::sendFront() {
  const Event& e = queue_.front();
  if (e.viaRendezvous)
    audit_.send("rendezvous", kServiceRendezvous, e.parameters);
  else
    audit_.send("connection-broker", kServiceConnectionBroker, e.parameters);
}

void HostedSessionLog::finishFront(const HostedException* error) {
  queue_.pop_front();
  {
    plat::DeleteGuard::Watch watch(lifetime_);
    telling_ = true;
    if (error)
      owner_->auditFailed(*error);
    else
      owner_->auditSucceeded();
    if (watch.deleted()) return;
    telling_ = false;
  }
  if (!queue_.empty()) sendFront();
}

void HostedSessionLog::auditSucceeded() { finishFront(nullptr); }

void HostedSessionLog::auditFailed(const HostedException& error) { finishFront(&error); }

}  // namespace hosted
