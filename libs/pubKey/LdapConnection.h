#pragma once

// The LDAP client layer of the public-key store: URLs, connections opened
// and authenticated as LdapSecurity says, attribute and certificate
// searches with time limits, and filter escaping. Every call goes through
// LdapApi; failures carry the library's own text and diagnostic.

#include <ldap.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plat/Exception.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "ssl/SslCertificate.h"

namespace pubKey {

// A failure of the LDAP library: the message, then ": <text> (<code>)", or
// with a handle ": <diagnostic> [<text> (<code>)]". Type "Ldap".
class LdapException : public plat::Exception {
 public:
  LdapException(int code, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
  LdapException(LDAP* ld, int code, const char* format, ...) noexcept
      __attribute__((format(printf, 4, 5)));
  int code;

 protected:
  struct Bare {};
  LdapException(Bare, int code) noexcept;
};

// A failed ldap_get_option or ldap_set_option: ": bad option (-1)" or the
// library's text for the code.
class LdapOptException : public LdapException {
 public:
  LdapOptException(int code, const char* format, ...) noexcept
      __attribute__((format(printf, 3, 4)));
};

struct LdapUrl {
  // Raises plat::Exception (type "EndpointInvalid") for a bad URL, a scheme
  // other than ldap and ldaps, or a scope other than base, one and sub.
  void parse(const char* text);

  plat::String scheme;  // "ldap" or "ldaps"
  plat::String user;    // bind DN with a password, else a SASL mechanism
  plat::String authority;
  plat::String path;
  plat::String query;
  plat::String fragment;
  plat::String password;  // wiped when replaced or freed
  plat::String host;      // null: the library's default server
  int port = -1;          // -1 without a host
  plat::String dn;
  std::vector<std::string> attributes;
  int scope = -1;       // -1 absent, 0 base, 1 one, 2 sub
  plat::String filter;  // null when absent

  ~LdapUrl();
};

// "base", "one" or "sub"; anything else is shown as "base".
const char* ldapScopeName(int scope);

// One open and authenticated connection; unbound when destroyed.
class LdapConnection {
 public:
  // user and password as the URL carries them (null when absent): a user
  // with a password binds simply, a user alone names a SASL mechanism.
  LdapConnection(bool ldaps, const char* host, int port, const char* user, const char* password);
  ~LdapConnection();
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  LDAP* handle() const { return ld_; }
  bool isLdaps() const { return ldaps_; }
  const char* host() const { return host_.str(); }
  int port() const { return port_; }

 private:
  void open(const char* user, const char* password);
  void saslBind(const char* mechanism, bool tls, bool raiseSsf);

  LDAP* ld_ = nullptr;
  bool ldaps_;
  plat::String host_;
  int port_;
};

// One search to completion: every value of the attribute (also when it
// comes back as "<attr>;binary") of every entry, and the entries' DNs.
class LdapAttrSearch {
 public:
  // base and filter may be null; scope 2 subtree, 1 one level, else base.
  // The time limit bounds the whole search, however the directory paces
  // its answers; past the built-in bounds on values and bytes the search
  // fails with LDAP_SIZELIMIT_EXCEEDED.
  LdapAttrSearch(LdapConnection& conn, const char* base, const char* attribute, int scope,
                 const char* filter, int timeLimitSeconds);

  std::vector<std::vector<uint8_t>> values;
  std::vector<std::string> dns;
};

// A subtree search of userCertificate (user) or cACertificate values with
// a 20-second limit; values that are no DER certificate are skipped.
class LdapCertSearch {
 public:
  LdapCertSearch(LdapConnection& conn, const char* base, const char* filter, bool userCerts);

  std::vector<ssl::SslCertPtr> certs;
  std::vector<std::string> dns;
};

// The text as an LDAP filter assertion value: "(", ")", "*" and "\" as a
// backslash and two lower-case hex digits. Bad UTF-8 raises plat::BadUtf8.
plat::String escapeFilterValue(const char* text);

// Tests only: the folder of "klist" and "kinit" instead of "/etc/zel"
// (null: the system's again).
void setKerberosToolDirForTests(const char* dir);
// Tests only: the time limit of certificate searches in seconds instead of
// 20 (0: 20 again).
void setLdapCertSearchTimeLimitForTests(int seconds);
// Tests only: the most values and value bytes one search keeps (0: the
// built-in bounds again).
void setLdapSearchBoundsForTests(size_t maxValues, size_t maxBytes);

namespace detail {
// The layout of Cyrus SASL's sasl_interact_t.
struct SaslInteract {
  unsigned long id;
  const char* challenge;
  const char* prompt;
  const char* defresult;
  const void* result;
  unsigned len;
};
struct SaslDefaults {
  plat::String realm;
  plat::String authcid;
  plat::String authzid;
};
// The interaction function given to ldap_sasl_interactive_bind_s.
int saslInteract(LDAP* ld, unsigned flags, void* defaults, void* interact);
}  // namespace detail

}  // namespace pubKey
