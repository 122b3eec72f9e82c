#include "zeroconf/AvahiApi.h"

#include <dlfcn.h>

namespace zeroconf {

namespace {

const char* const kNames[AvahiApi::kEntryCount] = {
    "avahi_client_new",
    "avahi_client_free",
    "avahi_client_get_state",
    "avahi_client_get_domain_name",
    "avahi_client_get_host_name",
    "avahi_client_errno",
    "avahi_service_resolver_new",
    "avahi_service_resolver_free",
    "avahi_service_browser_new",
    "avahi_service_browser_free",
    "avahi_entry_group_new",
    "avahi_entry_group_free",
    "avahi_entry_group_commit",
    "avahi_entry_group_is_empty",
    "avahi_entry_group_reset",
    "avahi_entry_group_add_service",
    "avahi_entry_group_get_state",
    "avahi_strerror",
    "avahi_free",
    "avahi_alternative_service_name",
    "avahi_is_valid_service_type_strict",
    "avahi_is_valid_service_name",
    "avahi_is_valid_domain_name",
    "avahi_is_valid_host_name",
};

}  // namespace

const char* avahiFunctionName(AvahiApi::Entry e) {
  return kNames[e];
}

AvahiApi::AvahiApi(const char* clientLibrary, const char* commonLibrary) {
  available = true;
  for (int i = 0; i < kEntryCount; i++) {
    plat::DynFnOpen(entries_[i], i < kStrerror ? clientLibrary : commonLibrary, kNames[i]);
    if (!entries_[i].function) available = false;
  }
  // libdbus, which the client library brings in, keeps process-wide state
  // that only dbus_shutdown frees and cannot be unloaded safely: once it is
  // in, it stays mapped when the client library is released.
  if (available) dlopen("libdbus-1.so.3", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

AvahiApi::~AvahiApi() {
  for (int i = kEntryCount - 1; i >= 0; i--)
    plat::DynFnClose(entries_[i]);
}

const AvahiApi& AvahiApi::get() {
  static AvahiApi api("avahi-client[3]", "avahi-common[3]");
  return api;
}

}  // namespace zeroconf
