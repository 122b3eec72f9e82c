#pragma once

// The GSSAPI and Kerberos 5 libraries, never linked in: the administrator
// points the link "ssolib" in the system configuration directory at them,
// and every function is looked up on its first call, so a library that
// lacks one fails only the call that needs it.

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <cstdint>

#include "plat/Exception.h"
#include "plat/String.h"

namespace sso {

// The configuration directory joined with "ssolib".
plat::String ssoLibPath();
// Tests only: the directory that holds "ssolib" instead of the system's
// (null: the system's again). The text is copied.
void setSsoConfigDirForTests(const char* dir);

// A Kerberos library failure: "krb5_<op>: <text> (<code>)".
class Krb5Error : public plat::Exception {
 public:
  Krb5Error(const char* operation, const char* text, int code) noexcept;
  int code;
};

class GssApi {
 public:
  // A GSSAPI routine or calling error, with the library's texts.
  class Error : public plat::Exception {
   public:
    Error(uint32_t major, uint32_t minor, const char* text) noexcept;
    uint32_t major;
    uint32_t minor;
  };

  // Checks the link (every component owned by root and not writable by
  // group or others) and loads what it points to. Raises the check's
  // "%s: permissions are not restrictive enough", "GSSAPI library \"%s\"
  // not found", or plat::DynamicFnLoadFailed when even gss_release_buffer
  // is missing.
  GssApi();
  virtual ~GssApi();
  GssApi(const GssApi&) = delete;
  GssApi& operator=(const GssApi&) = delete;

  // Whether the link passes the check; loads nothing.
  static bool isAvailable();

  const char* path() const { return path_.str(); }

  // 0 on success, 1 (continue needed) or the supplementary bits alone,
  // which are logged; a routine or calling error raises Error with
  // "<op>: <major text>[: <minor text>] (major:minor, minor)".
  OM_uint32 check(const char* operation, OM_uint32 major, OM_uint32 minor);
  // The first text of a status code; "<unknown>" when there is none.
  plat::String displayStatus(OM_uint32 code, int statusType);
  // The library's text of a Kerberos code, freed before this returns.
  plat::String krb5ErrorText(krb5_context ctx, krb5_error_code code);

  // The bound functions; each raises plat::DynamicFnLoadFailed when the
  // library lacks it.
#define SSO_GSS_FN(name) \
  template <typename... A> auto name(A... a) { return bind<decltype(::name)>(name##_, #name)(a...); }
  SSO_GSS_FN(gss_release_buffer)
  SSO_GSS_FN(gss_accept_sec_context)
  SSO_GSS_FN(gss_release_cred)
  SSO_GSS_FN(gss_release_name)
  SSO_GSS_FN(gss_delete_sec_context)
  SSO_GSS_FN(gss_display_name)
  SSO_GSS_FN(gss_display_status)
  SSO_GSS_FN(gss_localname)
  SSO_GSS_FN(gss_krb5_copy_ccache)
  SSO_GSS_FN(krb5_init_context)
  SSO_GSS_FN(krb5_free_context)
  SSO_GSS_FN(krb5_parse_name)
  SSO_GSS_FN(krb5_free_principal)
  SSO_GSS_FN(krb5_aname_to_localname)
  SSO_GSS_FN(krb5_cc_resolve)
  SSO_GSS_FN(krb5_cc_default)
  SSO_GSS_FN(krb5_cc_initialize)
  SSO_GSS_FN(krb5_cc_close)
  SSO_GSS_FN(krb5_get_error_message)
  SSO_GSS_FN(krb5_free_error_message)
#undef SSO_GSS_FN

 private:
  template <typename F>
  F* bind(void*& slot, const char* name) {
    if (!slot) slot = find(name);
    return reinterpret_cast<F*>(slot);
  }
  // Raises plat::DynamicFnLoadFailed.
  void* find(const char* name);

  plat::String path_;
  void* handle_ = nullptr;  // owned dlopen handle
  void* gss_release_buffer_ = nullptr;
  void* gss_accept_sec_context_ = nullptr;
  void* gss_release_cred_ = nullptr;
  void* gss_release_name_ = nullptr;
  void* gss_delete_sec_context_ = nullptr;
  void* gss_display_name_ = nullptr;
  void* gss_display_status_ = nullptr;
  void* gss_localname_ = nullptr;
  void* gss_krb5_copy_ccache_ = nullptr;
  void* krb5_init_context_ = nullptr;
  void* krb5_free_context_ = nullptr;
  void* krb5_parse_name_ = nullptr;
  void* krb5_free_principal_ = nullptr;
  void* krb5_aname_to_localname_ = nullptr;
  void* krb5_cc_resolve_ = nullptr;
  void* krb5_cc_default_ = nullptr;
  void* krb5_cc_initialize_ = nullptr;
  void* krb5_cc_close_ = nullptr;
  void* krb5_get_error_message_ = nullptr;
  void* krb5_free_error_message_ = nullptr;
};

}  // namespace sso
