/*
 * Chooses which resolver a thread uses and provides the blocking lookup itself. A resolver
 * installed for the calling thread wins over the process-wide choice. resolveSync turns
 * getaddrinfo's list into addresses or raises, so a normal return means at least one address.
 */
#include "io/IpResolver.h"

#include <netdb.h>
#include <stdio.h>
#include <sys/socket.h>

#include "io/GetAddrInfoException.h"
#include "io/IpResolverMgr.h"
#include "io/SocketUtil.h"
#include "io/ipv6api.h"
#include "plat/LogSrc.h"

namespace io {

namespace {

plat::LogSrc vlog("IpResolver");

// Installed by nothing in the system; tests give a thread its own.
thread_local IpResolver* threadResolver = nullptr;

// EAI_ADDRFAMILY's value on Linux: the name has no address of the family.
constexpr int kNoAddressOfFamily = -9;

}  // namespace

IpResolver::Callback::~Callback() = default;

IpResolver::IpResolveException::IpResolveException(const char* text) noexcept
    : plat::Exception(text) {
  setType("IpResolve");
}

IpResolver::~IpResolver() = default;

IpResolver* IpResolver::getDefault() {
  return IpResolverMgr::instance().choose();
}

IpResolver* IpResolver::forThisThread() {
  return threadResolver ? threadResolver : getDefault();
}

void IpResolver::setThreadResolver(IpResolver* resolver) {
  // Just the pointer is kept, for the calling thread alone; nothing here deletes the resolver.
  threadResolver = resolver;
}

void IpResolver::resolveSync(std::vector<IpInfo>& out, const char* host, int port, int family) {
  vlog.debug("Resolve host=%s, port=%d, family=%d", host ? host : "", port, family);
  os::initSockets();
  out.clear();
  char service[16];
  snprintf(service, sizeof(service), "%d", port);
  addrinfo hints = {};
  hints.ai_family = family;
  // Naming one socket type keeps getaddrinfo from listing each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getAddrInfo(host ? host : "", service, &hints, &list);
  if (rc != 0) throw GetAddrInfoException("getaddrinfo", rc);
  // Building an address or its log text can raise, and the list must be freed then too.
  struct Freer {
    addrinfo* list;
    ~Freer() { freeAddrInfo(list); }
  } freer{list};
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int f = ai->ai_family;
    bool wanted = family == 0 ? (f == AF_INET || f == AF_INET6) : f == family;
    if (!wanted || !ai->ai_addr) continue;
    out.emplace_back(ai->ai_addr, static_cast<int>(ai->ai_addrlen));
    vlog.debug("Resolved %s for %s", out.back().getName(), host ? host : "");
  }
  // getaddrinfo can succeed with entries that the family filter drops; that is reported as a
  // failure, so callers need not handle an empty success.
  if (out.empty()) {
    char call[300];
    snprintf(call, sizeof(call), "getaddrinfo for host %s", host ? host : "");
    throw GetAddrInfoException(call, kNoAddressOfFamily);
  }
}

}  // namespace io
