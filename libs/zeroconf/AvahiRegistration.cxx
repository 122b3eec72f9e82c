#include "zeroconf/AvahiRegistration.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/domain.h>
#include <avahi-common/malloc.h>

#include <string.h>

#include <algorithm>

#include "os/HostName.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "zeroconf/AvahiApi.h"
#include "zeroconf/AvahiException.h"
#include "zeroconf/AvahiPoll.h"

namespace zeroconf {

namespace {

plat::LogSrc vlog("AvahiRegistration");

// Given up after this many alternative names in one client's life.
constexpr int kMaxCollisions = 100;

template <typename F>
F* fn(const AvahiApi& api, AvahiApi::Entry e) {
  return api.as<F>(e);
}

#define AVAHI(api, entry, name) fn<decltype(::name)>(api, AvahiApi::entry)

template <typename T>
bool contains(const std::vector<T*>& v, T* p) {
  return std::find(v.begin(), v.end(), p) != v.end();
}

}  // namespace

AvahiRegistration::AvahiRegistration(Callback* callback, const char* name, const char* serviceType,
                                     const char* domain, const char* hostName, int port,
                                     const AvahiApi* api)
    : api_(api ? *api : AvahiApi::get()),
      callback_(callback),
      requestedName_(name),
      serviceType_(serviceType),
      domain_(domain),
      hostName_(hostName),
      reportTimer_(this),
      restartTimer_(this),
      freeTimer_(this) {
  currentName.assign(name);
  this->port = port;
  state = kFailed;
  if (!api_.available) throw plat::Exception("Avahi library not found");
  setState(kRegistering, 0);
  if (!AVAHI(api_, kIsValidServiceTypeStrict, avahi_is_valid_service_type_strict)(serviceType))
    throw plat::Exception(plat::kFmt, "Avahi does not support \"%s\"", serviceType);
  if (!name) requestedName_ = os::getHostName();
  if (!AVAHI(api_, kIsValidServiceName, avahi_is_valid_service_name)(requestedName_.str()))
    throw plat::Exception(plat::kFmt, "Invalid service name \"%s\"", requestedName_.str());
  if (domain && !AVAHI(api_, kIsValidDomainName, avahi_is_valid_domain_name)(domain))
    throw plat::Exception(plat::kFmt, "Invalid domain name \"%s\"", domain);
  if (hostName && !AVAHI(api_, kIsValidHostName, avahi_is_valid_host_name)(hostName))
    throw plat::Exception(plat::kFmt, "Invalid host name \"%s\"", hostName);
  if (port < 1 || port > 65535) throw plat::Exception(plat::kFmt, "Invalid port number %d", port);
  start();
}

AvahiRegistration::~AvahiRegistration() {
  if (state == kRegistered) vlog.status("Deregistered \"%s\"", shownName().str());
  release();
  freeReleased();
  reportTimer_.stop();
  restartTimer_.stop();
}

int AvahiRegistration::errorCode() const {
  return dnssdErrorCode(avahiError_);
}

void AvahiRegistration::setState(int newState, int error) {
  avahiError_ = error;
  if (newState == kFailed) release();
  state = newState;
  if (state == reportedState_)
    reportTimer_.stop();
  else
    reportTimer_.start(0);
}

void AvahiRegistration::release() {
  if (entryGroup_) oldGroups_.push_back(entryGroup_);
  if (client_) oldClients_.push_back(client_);
  entryGroup_ = nullptr;
  client_ = nullptr;
  restartTimer_.stop();
  if (!oldGroups_.empty() || !oldClients_.empty()) freeTimer_.start(0);
}

void AvahiRegistration::freeReleased() {
  freeTimer_.stop();
  // Freeing the group withdraws the service; a client also frees what is
  // left of its groups, so groups go first.
  std::vector<AvahiEntryGroup*> groups;
  groups.swap(oldGroups_);
  for (AvahiEntryGroup* g : groups)
    AVAHI(api_, kEntryGroupFree, avahi_entry_group_free)(g);
  std::vector<AvahiClient*> clients;
  clients.swap(oldClients_);
  for (AvahiClient* c : clients)
    AVAHI(api_, kClientFree, avahi_client_free)(c);
}

bool AvahiRegistration::handleTimeout(plat::Timer* timer) {
  if (timer == &freeTimer_) {
    freeReleased();
  } else if (timer == &restartTimer_) {
    start();
  } else if (timer == &reportTimer_) {
    reportedState_ = state;
    callback_->registrationChanged(this);
  }
  return false;
}

plat::String AvahiRegistration::shownName() const {
  try {
    return fullServiceName(currentName.str(), serviceType_.str(), publishedDomain_.get());
  } catch (plat::Exception&) {
    return plat::String(currentName.str());
  }
}

bool AvahiRegistration::resetGroup() {
  const int r = AVAHI(api_, kEntryGroupReset, avahi_entry_group_reset)(entryGroup_);
  if (r < 0) fail("avahi_entry_group_reset", r);
  return r >= 0;
}

bool AvahiRegistration::takeAlternativeName() {
  char* alt =
      AVAHI(api_, kAlternativeServiceName, avahi_alternative_service_name)(currentName.str());
  if (!alt) return false;
  currentName.assign(alt);
  AVAHI(api_, kFree, avahi_free)(alt);
  return true;
}

void AvahiRegistration::fail(const char* operation, int error) {
  vlog.error("%s", AvahiException(api_, operation, error).str());
  setState(kFailed, error);
}

void AvahiRegistration::start() {
  if (!client_) {
    if (strcmp(currentName.str(), requestedName_.str()) != 0) {
      currentName.assign(requestedName_.str());
      collisionCount_ = 0;
    }
    int error = 0;
    creatingClient_ = true;
    AvahiClient* c = AVAHI(api_, kClientNew, avahi_client_new)(
        eventLoopPoll(), AVAHI_CLIENT_NO_FAIL,
        &AvahiRegistration::clientCallback, this, &error);
    creatingClient_ = false;
    AvahiClient* adopted = adopted_;
    adopted_ = nullptr;
    if (!c) {
      // avahi_client_new has freed the client its callbacks may have seen.
      if (adopted) {
        if (client_ == adopted) client_ = nullptr;
        oldClients_.erase(std::remove(oldClients_.begin(), oldClients_.end(), adopted),
                          oldClients_.end());
      }
      fail("avahi_client_new", error);
      return;
    }
    // Released by its first callback: it waits in the free list.
    if (contains(oldClients_, c)) return;
    if (client_ && client_ != c) {
      vlog.error("Assertion 'client == c' failed");
      oldClients_.push_back(c);
      setState(kFailed, AVAHI_ERR_INVALID_OBJECT);
      return;
    }
    client_ = c;
  }
  if (AVAHI(api_, kClientGetState, avahi_client_get_state)(client_) == AVAHI_CLIENT_S_RUNNING)
    addService();
}

// Avahi's C frames lie between these and the event loop: nothing may leave
// them by an exception.
void AvahiRegistration::clientCallback(AvahiClient* c, AvahiClientState state, void* self) {
  auto* r = static_cast<AvahiRegistration*>(self);
  try {
    r->clientChanged(c, state);
  } catch (plat::Exception& e) {
    vlog.error("client callback: %s", e.str());
    r->setState(kFailed, AVAHI_ERR_FAILURE);
  }
}

void AvahiRegistration::groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state,
                                      void* self) {
  auto* r = static_cast<AvahiRegistration*>(self);
  try {
    r->groupChanged(g, state);
  } catch (plat::Exception& e) {
    vlog.error("entry group callback: %s", e.str());
    r->setState(kFailed, AVAHI_ERR_FAILURE);
  }
}

void AvahiRegistration::clientChanged(AvahiClient* c, int clientState) {
  if (!client_ && creatingClient_ && !adopted_) {
    client_ = c;
    adopted_ = c;
  }
  if (c != client_) {
    // A released client may still speak until it is freed.
    if (contains(oldClients_, c)) return;
    vlog.error("Assertion 'client == c' failed");
    setState(kFailed, AVAHI_ERR_INVALID_OBJECT);
    return;
  }
  switch (clientState) {
    case AVAHI_CLIENT_FAILURE: {
      const int error = AVAHI(api_, kClientErrno, avahi_client_errno)(c);
      if (error == AVAHI_ERR_DISCONNECTED) {
        release();
        restartTimer_.start(0);
        setState(kDaemonNotRunning, 0);
      } else {
        fail("AVAHI_CLIENT_FAILURE", error);
      }
      break;
    }
    case AVAHI_CLIENT_CONNECTING:
      setState(kDaemonNotRunning, 0);
      break;
    case AVAHI_CLIENT_S_RUNNING:
      // Inside avahi_client_new the service is added once it returns.
      if (!creatingClient_) addService();
      break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION: {
      if (entryGroup_ && !resetGroup()) return;
      currentName.assign(requestedName_.str());
      collisionCount_ = 0;
      if (clientState == AVAHI_CLIENT_S_COLLISION)
        vlog.status(
            "Machine hostname already exists on the network; Avahi daemon is waiting to be given "
            "a new hostname");
      else
        vlog.debug("Avahi daemon is re-registering its hostname.");
      setState(kRegistering, 0);
      break;
    }
    default:
      break;
  }
}

void AvahiRegistration::addService() {
  setState(kRegistering, 0);
  if (!entryGroup_) {
    creatingGroup_ = true;
    AvahiEntryGroup* g = AVAHI(api_, kEntryGroupNew, avahi_entry_group_new)(
        client_, &AvahiRegistration::groupCallback, this);
    creatingGroup_ = false;
    if (!g) {
      fail("avahi_entry_group_new", AVAHI(api_, kClientErrno, avahi_client_errno)(client_));
      return;
    }
    entryGroup_ = g;
  }
  if (!AVAHI(api_, kEntryGroupIsEmpty, avahi_entry_group_is_empty)(entryGroup_) && !resetGroup())
    return;
  const int added = AVAHI(api_, kEntryGroupAddService, avahi_entry_group_add_service)(
      entryGroup_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), currentName.str(),
      serviceType_.str(), domain_.get(), hostName_.get(), uint16_t(port),
      static_cast<const char*>(nullptr));
  if (added < 0) {
    if (!resetGroup()) return;
    if (added != AVAHI_ERR_COLLISION) {
      fail("avahi_entry_group_add_service", added);
      return;
    }
    const int before = collisionCount_++;
    if (before < kMaxCollisions && takeAlternativeName()) {
      addService();
      return;
    }
    if (collisionCount_ < kMaxCollisions)
      vlog.status("could not create alternative service name");
    else
      vlog.status("too many name collisions - giving up");
    setState(kFailed, AVAHI_ERR_COLLISION);
    return;
  }
  const int r = AVAHI(api_, kEntryGroupCommit, avahi_entry_group_commit)(entryGroup_);
  if (r < 0) {
    fail("avahi_entry_group_commit", r);
    return;
  }
  if (domain_.get()) {
    publishedDomain_.assign(domain_.str());
  } else {
    const char* d = AVAHI(api_, kClientGetDomainName, avahi_client_get_domain_name)(client_);
    if (!d) {
      fail("avahi_client_get_domain_name", AVAHI(api_, kClientErrno, avahi_client_errno)(client_));
      return;
    }
    publishedDomain_.assign(d);
  }
  domain.assign(publishedDomain_.get());
  if (hostName_.get()) {
    publishedHost_.assign(hostName_.str());
  } else {
    const char* h = AVAHI(api_, kClientGetHostName, avahi_client_get_host_name)(client_);
    if (!h) {
      fail("avahi_client_get_host_name", AVAHI(api_, kClientErrno, avahi_client_errno)(client_));
      return;
    }
    publishedHost_.assign(h);
  }
}

void AvahiRegistration::groupChanged(AvahiEntryGroup* g, int groupState) {
  if (!entryGroup_ && creatingGroup_) return;  // the group is not filled yet
  if (g != entryGroup_) {
    if (contains(oldGroups_, g)) return;
    vlog.error("Assertion 'entryGroup == g' failed");
    setState(kFailed, AVAHI_ERR_INVALID_OBJECT);
    return;
  }
  switch (groupState) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      vlog.status("Registered \"%s\" %s:%d", shownName().str(), publishedHost_.str(), port);
      setState(kRegistered, 0);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      if (takeAlternativeName()) {
        addService();
      } else {
        vlog.status("Could not create alternative service name");
        setState(kFailed, AVAHI_ERR_COLLISION);
      }
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      fail("AVAHI_ENTRY_GROUP_FAILURE", AVAHI(api_, kClientErrno, avahi_client_errno)(client_));
      break;
    default:
      break;
  }
}

}  // namespace zeroconf
