#pragma once

// Failures that involve a hosted service. Besides the message (for logs)
// each carries what callers branch on: the service that failed, a short
// error name ("Network", "BED", "HTTPGone", ...) and the kind of a causing
// proxy failure. Each service client derives its own kind without fields.

#include "plat/Exception.h"

namespace hosted {

// The services, by index.
enum HostedService : int {
  kServiceNoError = 0,
  kServiceConfiguration = 1,
  kServiceBootstrap = 2,
  kServiceDiscovery = 3,
  kServiceConnectionBroker = 4,
  kServiceRendezvous = 5,
  kServiceDataRelay = 6,
  kServicePeerToPeer = 7,
  kServiceApplication = 8,
};

// "NoError", "Configuration", ... "Application".
const char* hostedServiceName(int service);

// The standard text of an error name ("Network" -> "Network failure"), or null.
const char* standardErrorText(const char* name);

// Type "Hosted/" and the error name.
class HostedException : public plat::Exception {
 public:
  static constexpr int kErrorNameSize = 32;
  static constexpr int kProxyKindSize = 64;

  // "Hosted %s error" and ": " the detail or the name's standard text;
  // errorName and detail may be null (the name is then "GeneralError").
  HostedException(int service, const char* errorName, const char* detail) noexcept;
  // From a caught failure: an HTTP status gives its error name, a proxy
  // failure its kind, anything else is "Network". detail may be null.
  HostedException(int service, const plat::Exception& cause, const char* detail) noexcept;
  // A copy, or a general failure of service when other names no service.
  HostedException(int service, const HostedException& other) noexcept;

  // Cut to 31 bytes; the type text keeps the whole name.
  void setErrorName(const char* name) noexcept;

  int service() const { return service_; }
  const char* errorName() const { return errorName_; }
  // Empty unless a proxy failure caused this one.
  const char* proxyKind() const { return proxyKind_; }

 private:
  void start(int service) noexcept;

  int service_ = 0;
  char errorName_[kErrorNameSize];
  char proxyKind_[kProxyKindSize];
};

}  // namespace hosted
