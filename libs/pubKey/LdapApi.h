#pragma once

// The LDAP client library, never linked in: the administrator points the
// link "ldaplib" in the system configuration directory at a libldap, which
// is loaded once per process; every LDAP call goes through this table.

#include <ldap.h>

#include "plat/Exception.h"
#include "plat/String.h"

namespace pubKey {

// The configuration directory joined with "ldaplib", without a doubled "/".
plat::String ldapLibPath();
// Tests only: the directory that holds "ldaplib" instead of the system's
// (null: the system's again). The text is copied.
void setLdapConfigDirForTests(const char* dir);

class LdapApi {
 public:
  // A required function that the library lacks: "failed to load %s".
  class LdapNoApi : public plat::Exception {
   public:
    explicit LdapNoApi(const char* name) noexcept;
  };

  // The one table, made on the first call. Raises "%s must be created and
  // point to libldap.so" when the link is missing, the check's failure when
  // it is not root's, and "LDAP DLL not found" when what it names does not
  // load or lacks a required function; nothing is kept then, so the next
  // call tries again.
  static LdapApi& get();
  // Whether the link passes the check; loads nothing.
  static bool isAvailable();

  LdapApi(const LdapApi&) = delete;
  LdapApi& operator=(const LdapApi&) = delete;

  decltype(&::ldap_err2string) ldap_err2string = nullptr;
  decltype(&::ldap_first_attribute) ldap_first_attribute = nullptr;
  decltype(&::ldap_first_message) ldap_first_message = nullptr;
  decltype(&::ldap_get_dn) ldap_get_dn = nullptr;
  decltype(&::ldap_get_option) ldap_get_option = nullptr;
  decltype(&::ldap_get_values_len) ldap_get_values_len = nullptr;
  decltype(&::ldap_initialize) ldap_initialize = nullptr;
  decltype(&::ldap_memfree) ldap_memfree = nullptr;
  decltype(&::ldap_msgfree) ldap_msgfree = nullptr;
  decltype(&::ldap_msgtype) ldap_msgtype = nullptr;
  decltype(&::ldap_next_attribute) ldap_next_attribute = nullptr;
  decltype(&::ldap_next_message) ldap_next_message = nullptr;
  decltype(&::ldap_parse_reference) ldap_parse_reference = nullptr;
  decltype(&::ldap_parse_result) ldap_parse_result = nullptr;
  decltype(&::ldap_result) ldap_result = nullptr;
  decltype(&::ldap_sasl_bind_s) ldap_sasl_bind_s = nullptr;
  decltype(&::ldap_sasl_interactive_bind_s) ldap_sasl_interactive_bind_s = nullptr;
  decltype(&::ldap_search_ext) ldap_search_ext = nullptr;
  decltype(&::ldap_set_option) ldap_set_option = nullptr;
  decltype(&::ldap_start_tls_s) ldap_start_tls_s = nullptr;
  // These two are declared only under LDAP_DEPRECATED in ldap.h.
  int (*ldap_unbind)(LDAP* ld) = nullptr;
  void (*ldap_value_free)(char** vals) = nullptr;
  decltype(&::ldap_value_free_len) ldap_value_free_len = nullptr;
  decltype(&::ber_free) ber_free = nullptr;
  // Optional: Cyrus SASL's; null when the library does not bring it.
  void (*sasl_version)(const char** implementation, int* version) = nullptr;
  // Optional: liblber's, reached through libldap; null when missing.
  decltype(&::ber_sockbuf_ctrl) ber_sockbuf_ctrl = nullptr;

  // The resolved file that was loaded.
  const char* path() const { return path_.str(); }

 private:
  LdapApi();
  ~LdapApi();

  plat::String path_;
  void* handle_ = nullptr;  // dlopen handle, never closed (see the destructor)
};

}  // namespace pubKey
