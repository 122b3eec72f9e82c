/*
 * Keeps, per service, the node last recorded, together with the values and maximum back-off of the
 * bootstrap configuration, and passes those values on to listeners. Requests call recordUrl when
 * they are given a node and forgetUrl when it fails, so others started later share what they
 * learned. A listener hears the current values on joining, if there are any, and again at each
 * recordUrl.
 */
#include "hostedremoteaccess/CapsClient.h"

#include <strings.h>

#include "hosted/BootstrapConfig.h"
#include "hosted/HostedConfig.h"
#include "hosted/VendorConfig.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace hostedremoteaccess {
namespace {

plat::LogSrc vlog("CapsClient");

const char* const kServiceKeys[kCapsServiceCount] = {
    "enterprise/auth-uris", "enterprise/directory-uris", "enterprise/graphql-uris",
    "enterprise/presence-uris"};

}  // namespace

const char* serviceKey(int service) {
  const char* key = service >= 0 && service < kCapsServiceCount ? kServiceKeys[service] : nullptr;
  PLAT_ASSERT(key);
  return key;
}

int serviceIndex(const char* key) {
  // A null key skips the loop and ends in the assertion, just as an unknown one does.
  int i = -1;
  for (int s = 0; s < kCapsServiceCount && key; s++)
    if (strcasecmp(kServiceKeys[s], key) == 0) i = s;
  PLAT_ASSERT(i != -1);
  return i;
}

CapsClient::Listener::~Listener() = default;

CapsClient::CapsClient(const plat::SharedPtr<hosted::HostedConfig>& config,
                       hosted::HostedClients* clients, hosted::BootstrapAttemptSource* attempts)
    : config_(config),
      clients_(clients),
      attempts_(attempts),
      maxBackoffSecs_(config->vendorConfig()->bootstrapConfig().maxBackoffSecs) {}

CapsClient::~CapsClient() = default;

const char* CapsClient::recordedUrl(int service) const {
  // Going through the key and back puts the range assertion ahead of the array access.
  return recordedUrl_[serviceIndex(serviceKey(service))].get();
}

void CapsClient::forgetUrl(int service) {
  recordedUrl_[serviceIndex(serviceKey(service))] = plat::String();
}

void CapsClient::recordUrl(int service, const char* url, int32_t maxBackoffSecs,
                           const Values& values) {
  vlog.debug("Recording new URL for %s: %s", serviceKey(service), url);
  plat::String& recorded = recordedUrl_[service];
  // An unchanged URL leaves the string alone, so pointers handed out by recordedUrl stay valid.
  if (!recorded.get() || strcmp(recorded.get(), url) != 0) recorded = plat::String(url);
  maxBackoffSecs_ = maxBackoffSecs;
  // The caller may pass bootstrapValues() itself, which needs no copy.
  if (&values != &bootstrapValues_) bootstrapValues_ = values;
  // A listener may remove itself while it is told.
  std::set<Listener*> told = listeners_;
  // Walking a copy keeps the iteration valid while listeners_ changes; the lookup skips one that
  // an earlier listener removed.
  for (Listener* l : told)
    if (listeners_.count(l)) l->bootstrapValues(bootstrapValues_);
}

void CapsClient::setListener(Listener* listener, bool add) {
  if (!add) {
    listeners_.erase(listener);
    return;
  }
  listeners_.insert(listener);
  if (!bootstrapValues_.empty()) listener->bootstrapValues(bootstrapValues_);
}

}  // namespace hostedremoteaccess
