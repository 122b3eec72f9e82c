#include "pubKey/LdapApi.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "product/init.h"

namespace pubKey {

namespace {

plat::LogSrc vlog("LdapApi");

plat::String& testConfigDir() {
  static plat::String dir;
  return dir;
}

const uid_t kRootOnly[] = {0};

// A missing link names what it should point to; then the link itself and
// the file it resolves to must both be root's and closed to others.
plat::String checkedLibPath() {
  plat::String link = ldapLibPath();
  plat::String real = plat::fileCheckTrusted(link.str(), "libldap.so");
  plat::fileCheckPath(link.str(), kRootOnly);
  return real;
}

void logFailure(int level, const char* format, const plat::Exception& e) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, e);
  vlog.writef(level, format, full);
}

}  // namespace

plat::String ldapLibPath() {
  const char* dir = testConfigDir().get();
  if (!dir) dir = product::systemConfigDir.get();
  if (!dir) dir = "/etc/zel";
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += "ldaplib";
  return plat::String(path.c_str());
}

void setLdapConfigDirForTests(const char* dir) {
  testConfigDir().assign(dir);
}

LdapApi::LdapNoApi::LdapNoApi(const char* name) noexcept
    : plat::Exception(plat::kFmt, "failed to load %s", name) {}

LdapApi::LdapApi() {
  path_ = checkedLibPath();
  handle_ = dlopen(path_.str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle_) {
    const char* why = dlerror();
    vlog.writef(30, "%s", why ? why : "");
  } else {
    try {
      auto bind = [&](auto& slot, const char* name) {
        void* fn = dlsym(handle_, name);
        if (!fn) throw LdapNoApi(name);
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(fn);
      };
      bind(ldap_err2string, "ldap_err2string");
      bind(ldap_first_attribute, "ldap_first_attribute");
      bind(ldap_first_message, "ldap_first_message");
      bind(ldap_get_dn, "ldap_get_dn");
      bind(ldap_get_option, "ldap_get_option");
      bind(ldap_get_values_len, "ldap_get_values_len");
      bind(ldap_initialize, "ldap_initialize");
      bind(ldap_memfree, "ldap_memfree");
      bind(ldap_msgfree, "ldap_msgfree");
      bind(ldap_msgtype, "ldap_msgtype");
      bind(ldap_next_attribute, "ldap_next_attribute");
      bind(ldap_next_message, "ldap_next_message");
      bind(ldap_parse_reference, "ldap_parse_reference");
      bind(ldap_parse_result, "ldap_parse_result");
      bind(ldap_result, "ldap_result");
      bind(ldap_sasl_bind_s, "ldap_sasl_bind_s");
      bind(ldap_sasl_interactive_bind_s, "ldap_sasl_interactive_bind_s");
      bind(ldap_search_ext, "ldap_search_ext");
      bind(ldap_set_option, "ldap_set_option");
      bind(ldap_start_tls_s, "ldap_start_tls_s");
      bind(ldap_unbind, "ldap_unbind");
      bind(ldap_value_free, "ldap_value_free");
      bind(ldap_value_free_len, "ldap_value_free_len");
      bind(ber_free, "ber_free");
      sasl_version = reinterpret_cast<decltype(sasl_version)>(dlsym(handle_, "sasl_version"));
      ber_sockbuf_ctrl =
          reinterpret_cast<decltype(ber_sockbuf_ctrl)>(dlsym(handle_, "ber_sockbuf_ctrl"));
      vlog.writef(30, "Bound to %s", path_.str());

      LDAPAPIInfo info{};
      info.ldapai_info_version = 1;
      if (ldap_get_option(nullptr, LDAP_OPT_API_INFO, &info) == LDAP_OPT_SUCCESS) {
        int v = info.ldapai_vendor_version;
        vlog.writef(30, "  LDAP library: %s, version %d.%d.%d",
                    info.ldapai_vendor_name ? info.ldapai_vendor_name : "", v / 10000,
                    (v / 100) % 100, v % 100);
        if (info.ldapai_vendor_name) ldap_memfree(info.ldapai_vendor_name);
        if (info.ldapai_extensions) {
          for (char** ext = info.ldapai_extensions; *ext; ++ext)
            ldap_memfree(*ext);
          ldap_memfree(info.ldapai_extensions);
        }
      }
      if (sasl_version) {
        const char* impl = nullptr;
        int version = 0;
        sasl_version(&impl, &version);
        vlog.writef(30, "  SASL library: %s, version %d.%d.%d", impl ? impl : "",
                    (version >> 24) & 0xff, (version >> 16) & 0xff, version & 0xffff);
      }
    } catch (plat::Exception& e) {
      dlclose(handle_);
      handle_ = nullptr;
      logFailure(0, "Ldap library error: %s", e);
    }
  }
  if (!handle_) throw plat::Exception("LDAP DLL not found");
}

// The library stays loaded until the process ends: libldap (and the
// liblber, libsasl2 and TLS libraries it brings) keeps process-wide state,
// its global options and TLS context, that only its own exit handlers
// release; unloading it at exit drops that state on the floor.
LdapApi::~LdapApi() = default;

LdapApi& LdapApi::get() {
  // A static whose constructor throws is not initialised, so the next call
  // tries again (the link may have been made meanwhile).
  static LdapApi api;
  return api;
}

bool LdapApi::isAvailable() {
  try {
    checkedLibPath();
    return true;
  } catch (plat::Exception& e) {
    logFailure(100, "%s", e);
    return false;
  }
}

}  // namespace pubKey
