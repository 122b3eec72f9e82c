/*
 * Reports connection events to an audit endpoint with an HTTP PUT. An event is turned into a
 * parameter sequence, encoded into body_, and held there while Discovery looks up the service; the
 * URI that comes back starts the request. index_ stays set from send until the outcome, since it
 * marks the object busy and also chooses the prefix of the error name. Each outcome handler clears
 * this state before it calls the callback, so the callback can send the next event from inside the
 * call.
 */
#include "hosted/HostedAuditRequest.h"

#include <cstring>

#include "hosted/HostedRequest.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedUri.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hosted {

namespace {

plat::LogSrc vlog("HostedAuditRequest");

// Any service other than Rendezvous gets the broker's prefix, even index 0, so a name must be
// built before index_ is cleared.
const char* prefixOf(int service) { return service == kServiceRendezvous ? "RDV" : "CB"; }

bool endsWith(const char* text, const char* end) {
  size_t n = strlen(text), m = strlen(end);
  return n >= m && strcmp(text + n - m, end) == 0;
}

// Matches on the ending so that both prefixes share one text: "CBAuditUnavailable" and
// "RDVAuditUnavailable" get the same detail. Any other ending gives null.
const char* detailOf(const char* name) {
  if (endsWith(name, "AuditUnavailable")) return "The audit service refused the event";
  if (endsWith(name, "AuditPayloadSize")) return "The audit event payload is too large";
  if (endsWith(name, "Audit")) return "The event could not be stored";
  return nullptr;
}

std::string auditName(int service, const char* suffix) {
  // An error name holds 31 bytes.
  return (std::string(prefixOf(service)) + suffix).substr(0, HostedException::kErrorNameSize - 1);
}

BedPtr nameValue(const char* name, const std::string& value) {
  plat::SharedPtr<BedMap> map(new BedMap);
  map->set("any/name", makeBed<BedString>(name));
  map->set("any/value", makeBed<BedString>(value.c_str(), int(value.size())));
  return map;
}

// A null result of the encoder becomes an empty string, because a std::string must not be built
// from a null pointer.
std::string base64(const std::string& bytes) {
  plat::String text = plat::String::adopt(plat::base64Encode(int(bytes.size()), bytes.data()));
  return text.get() ? text.str() : "";
}

}  // namespace

HostedAuditCallback::~HostedAuditCallback() = default;

HostedAuditException::HostedAuditException(int service, const char* suffix) noexcept
    : HostedException(service, auditName(service, suffix).c_str(),
                      detailOf(auditName(service, suffix).c_str())) {}

HostedAuditException::HostedAuditException(int service, const plat::Exception& cause) noexcept
    : HostedException(service, cause, nullptr) {
  // The base constructor has named the error after the cause; only these two names are replaced.
  // The assignment goes through the base type, which is enough because this class adds no fields
  // of its own.
  if (strcmp(errorName(), "HTTPServiceUnavailable") == 0)
    *static_cast<HostedException*>(this) = HostedAuditException(service, "AuditUnavailable");
  else if (strcmp(errorName(), "HTTPConflict") == 0)
    *static_cast<HostedException*>(this) = HostedAuditException(service, "AuditPayloadSize");
}

HostedAuditRequest::HostedAuditRequest(const plat::SharedPtr<HostedConfig>& config,
                                       HostedAuditCallback* callback,
                                       const plat::SharedPtr<HostedClients>& clients,
                                       const plat::SharedPtr<HostedDiscovery>& discovery,
                                       const char* destinations)
    : config_(config),
      clients_(clients),
      discovery_(discovery),
      callback_(callback),
      destinations_(destinations) {}

// Withdraws a pending lookup, so that Discovery does not call back into a destroyed object.
HostedAuditRequest::~HostedAuditRequest() { cancel(); }

BedPtr HostedAuditRequest::connectionParameters(const char* event, const HostedAuditInfo& info) {
  const char* method = nullptr;
  switch (info.method) {
    case 1: method = "peer-to-peer"; break;
    case 2: method = "turn"; break;
    case 4: method = "data-relay"; break;
  }
  // Any other value, such as 0 or 3, leaves method null and breaks the precondition.
  PLAT_ASSERT(method);
  plat::SharedPtr<BedSeq> seq(new BedSeq);
  seq->append(nameValue("event", event));
  seq->append(nameValue("conn-method", method));
  // The hash and the session ID are raw bytes and travel as base64 text; the principals go as they
  // are.
  seq->append(nameValue("conn-secret-hash", base64(info.secretHash)));
  seq->append(nameValue("conn-rns-principal", info.rnsPrincipal));
  seq->append(nameValue("conn-cnn-principal", info.cnnPrincipal));
  // The flag decides, not the string: an empty ID with the flag set is still sent.
  if (info.hasRelaySessionId)
    seq->append(nameValue("conn-rly-session-id", base64(info.relaySessionId)));
  return seq;
}

void HostedAuditRequest::sendEvent(const char* event, const HostedAuditInfo& info) {
  BedPtr parameters = connectionParameters(event, info);
  if (info.viaRendezvous)
    send("rendezvous", kServiceRendezvous, parameters);
  else
    send("connection-broker", kServiceConnectionBroker, parameters);
}

void HostedAuditRequest::send(const char* service, int index, const BedPtr& parameters) {
  cancel();
  lookupService_ = service;
  index_ = index;
  BedMap body;
  body.set("any/parameters", parameters);
  body_ = encodeBed(body);
  // The lookup comes last, so an answer given from inside the call would find the name, index and
  // body in place.
  discovery_->lookup(service, this);
}

void HostedAuditRequest::cancel() {
  // Must run before the name is cleared, since the lookup is withdrawn by that name. When nothing
  // is pending, the whole method changes nothing.
  if (!lookupService_.empty()) discovery_->cancel(lookupService_.c_str(), this);
  lookupService_.clear();
  body_ = plat::MBuf<unsigned char>();
  index_ = 0;
  request_.reset();
}

void HostedAuditRequest::discovered(const char*, const char* uri, const BedMap&) {
  HostedUri url(uri, "audit");
  // The lookup has been answered, so a later cancel must not withdraw it. index_ stays set, which
  // keeps idle() false while the request runs.
  lookupService_.clear();
  request_ = std::make_unique<HostedRequest>(*clients_, url.toString(), this, *config_, true, "PUT",
                                             &body_, kBedMediaType);
  // The request was given body_ by address, so it may be emptied only once the constructor has
  // returned.
  body_ = plat::MBuf<unsigned char>();
  request_->setHeader("audit-destinations", destinations_.c_str());
  // The broker's connections are not reused; the Rendezvous' only after a
  // first request on them.
  if (index_ == kServiceConnectionBroker)
    request_->setHeader("Connection", "close");
  else
    request_->setCloseConnection();
  request_->start();
}

void HostedAuditRequest::discoveryFailed(const char*, const HostedException& error) {
  // Built while index_ still names the service: a failed Rendezvous lookup gives "RDVAudit", but
  // after the clearing below it would give "CBAudit".
  HostedAuditException failure(index_, "Audit");
  lookupService_.clear();
  body_ = plat::MBuf<unsigned char>();
  index_ = 0;
  vlog.debug("Audit service discovery failed: %s", error.message());
  callback_->auditFailed(failure);
}

void HostedAuditRequest::requestSucceeded(HostedRequest*, const http::HttpBody&, const char*) {
  // The request may go inside its own callback; the reply's body is not
  // needed.
  request_.reset();
  index_ = 0;
  callback_->auditSucceeded();
}

void HostedAuditRequest::requestFailed(HostedRequest*, const plat::Exception& error) {
  // Both errors are built before the request is released, because the error passed in may belong
  // to it. The first keeps the precise cause for the log; the callback sees only the general
  // "Audit" error. A 409 from the broker, for example, is logged as a payload that is too large
  // and reported as "CBAudit".
  HostedAuditException reported(index_, error);
  HostedAuditException failure(index_, "Audit");
  request_.reset();
  index_ = 0;
  vlog.debug("Audit request failed: %s", reported.message());
  if (endsWith(reported.errorName(), "AuditUnavailable"))
    callback_->auditSucceeded();
  else
    callback_->auditFailed(failure);
}

}  // namespace hosted
