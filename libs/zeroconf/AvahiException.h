#pragma once

// Avahi failures as log texts, and their numbering in DNS-SD terms.

#include "plat/Exception.h"
#include "plat/String.h"

namespace zeroconf {

class AvahiApi;

// "<operation>: <avahi_strerror text> (<code>)", type "AvahiException".
// Only built to be logged.
class AvahiException : public plat::Exception {
 public:
  AvahiException(const AvahiApi& api, const char* operation, int code);
  int code() const { return code_; }

 private:
  int code_;
};

// The DNS-SD error number of "service not running".
constexpr int kDnssdServiceNotRunning = -65563;

// The DNS-SD error number of an Avahi error code (0 for 0).
int dnssdErrorCode(int avahiCode);

// The escaped full name "<instance>.<type>.<domain>." of a service: bytes 32
// to 126 kept ("\\" and "." escaped), others as "\\%.3o". Raises "Illegal
// DNS label: %s", "mDNS record requires a domain" and "Illegal escape
// sequence".
plat::String fullServiceName(const char* name, const char* type, const char* domain);

}  // namespace zeroconf
