#pragma once

// The Avahi client and common functions, bound at run time: Avahi is not
// linked, so a system without it loses only service announcement.

#include <memory>

#include "plat/DynFn.h"

namespace zeroconf {

class AvahiApi {
 public:
  // Entries in binding order: the client library's, then the common one's.
  enum Entry {
    kClientNew,
    kClientFree,
    kClientGetState,
    kClientGetDomainName,
    kClientGetHostName,
    kClientErrno,
    kServiceResolverNew,
    kServiceResolverFree,
    kServiceBrowserNew,
    kServiceBrowserFree,
    kEntryGroupNew,
    kEntryGroupFree,
    kEntryGroupCommit,
    kEntryGroupIsEmpty,
    kEntryGroupReset,
    kEntryGroupAddService,
    kEntryGroupGetState,
    kStrerror,
    kFree,
    kAlternativeServiceName,
    kIsValidServiceTypeStrict,
    kIsValidServiceName,
    kIsValidDomainName,
    kIsValidHostName,
    kEntryCount
  };

  // Binds from the library specifications ("avahi-client[3]" and
  // "avahi-common[3]" for the process's table).
  AvahiApi(const char* clientLibrary, const char* commonLibrary);
  // Releases the entries in reverse order.
  ~AvahiApi();
  AvahiApi(const AvahiApi&) = delete;
  AvahiApi& operator=(const AvahiApi&) = delete;

  // The process-wide table, bound on the first call.
  static const AvahiApi& get();

  void* function(Entry e) const { return entries_[e].function; }
  template <typename F>
  F* as(Entry e) const {
    return reinterpret_cast<F*>(entries_[e].function);
  }

  // True only when all entries were found.
  bool available = false;

 private:
  plat::DynFn entries_[kEntryCount];
};

// The name of an entry's function.
const char* avahiFunctionName(AvahiApi::Entry e);

}  // namespace zeroconf
