#pragma once

// Asynchronous name resolution. A caller asks a resolver for a host and
// port and is told the addresses, or the failure, later on its own thread's
// event loop, never inside resolve. getaddrinfo blocks, so the resolvers
// behind getDefault run the lookups in worker threads ("IpResolveThread").

#include <vector>

#include "io/IpInfo.h"
#include "plat/Exception.h"

namespace io {

class IpResolver {
 public:
  class Callback {
   public:
    virtual ~Callback();
    virtual void ipResolved(IpResolver* resolver, const std::vector<IpInfo>& addresses) = 0;
    virtual void ipResolveFailed(IpResolver* resolver, const plat::Exception& e) = 0;
    // The resolver is going away with this callback's request unanswered.
    virtual void ipResolverDestroyed(IpResolver* /*resolver*/) {}
  };

  // A lookup failure reported as text; type "IpResolve".
  class IpResolveException : public plat::Exception {
   public:
    explicit IpResolveException(const char* text) noexcept;
  };

  // family: 0 (IPv4 and IPv6), AF_INET or AF_INET6. The callback (not
  // owned) is told exactly once: resolved, failed or resolver destroyed,
  // unless it cancels first.
  virtual void resolve(Callback* callback, const char* host, int port, int family) = 0;
  // Every request of callback, finished or pending, is dropped; cancel
  // before the callback is destroyed.
  virtual void cancel(Callback* callback) = 0;
  // Requests sent to the server and not yet answered.
  virtual int pendingCount() = 0;
  virtual ~IpResolver();

  // The least busy resolver of the process (IpResolverMgr). Ask for each
  // request and keep the answer for cancelling it.
  static IpResolver* getDefault();
  // The calling thread's own resolver when one was installed, else
  // getDefault. Installing none restores the default.
  static IpResolver* forThisThread();
  static void setThreadResolver(IpResolver* resolver);

  // The blocking lookup, in getaddrinfo's order. Raises
  // GetAddrInfoException, with the code -9 when no address of the family
  // came back.
  static void resolveSync(std::vector<IpInfo>& out, const char* host, int port, int family);
};

}  // namespace io
