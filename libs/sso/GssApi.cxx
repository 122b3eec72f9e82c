#include "sso/GssApi.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "product/init.h"

namespace sso {

namespace {

plat::LogSrc vlog("GssApi");

plat::String& testConfigDir() {
  static plat::String dir;
  return dir;
}

const uid_t kRootOnly[] = {0};

// The link's path after the check: every component of the link itself
// (stat follows it, lstat does not) and of what it resolves to must be
// root's and closed to group and others.
plat::String checkedLibPath() {
  plat::String link = ssoLibPath();
  plat::fileCheckPath(link.str(), kRootOnly);
  return plat::fileCheckTrusted(link.str(), nullptr);
}

}  // namespace

plat::String ssoLibPath() {
  const char* dir = testConfigDir().get();
  if (!dir) dir = product::systemConfigDir.get();
  if (!dir) dir = "/etc/zel";
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += "ssolib";
  return plat::String(path.c_str());
}

void setSsoConfigDirForTests(const char* dir) {
  testConfigDir().assign(dir);
}

Krb5Error::Krb5Error(const char* operation, const char* text, int code) noexcept
    : plat::Exception(plat::kFmt, "krb5_%s: %s (%d)", operation, text ? text : "", code),
      code(code) {}

GssApi::Error::Error(uint32_t major, uint32_t minor, const char* text) noexcept
    : plat::Exception(text), major(major), minor(minor) {}

GssApi::GssApi() {
  path_ = checkedLibPath();
  handle_ = dlopen(path_.str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    vlog.error("dlopen failed: %s", why ? why : "");
    throw plat::Exception(plat::kFmt, "GSSAPI library \"%s\" not found", path_.str());
  }
  vlog.status("Bound to %s", path_.str());
  try {
    gss_release_buffer_ = find("gss_release_buffer");
  } catch (plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.error("Error in %s: %s", path_.str(), full);
    dlclose(handle_);
    throw;
  }
}

GssApi::~GssApi() {
  if (handle_) dlclose(handle_);
}

bool GssApi::isAvailable() {
  try {
    checkedLibPath();
    return true;
  } catch (plat::Exception& e) {
    char full[plat::Exception::kMessageSize];
    plat::Exception::formatFull(full, e);
    vlog.debug("%s", full);
    return false;
  }
}

void* GssApi::find(const char* name) {
  void* fn = dlsym(handle_, name);
  if (!fn) throw plat::DynamicFnLoadFailed(path_.str(), name);
  vlog.debugVerbose("found '%s' in '%s'", name, path_.str());
  return fn;
}

plat::String GssApi::displayStatus(OM_uint32 code, int statusType) {
  OM_uint32 minor = 0, messageContext = 0;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  OM_uint32 major =
      gss_display_status(&minor, code, statusType, GSS_C_NO_OID, &messageContext, &text);
  plat::String result;
  if (major <= 0xffff && text.length > 0)
    result = plat::String(static_cast<const char*>(text.value), int(text.length));
  else
    result = plat::String("<unknown>");
  if (text.value) gss_release_buffer(&minor, &text);
  return result;
}

OM_uint32 GssApi::check(const char* operation, OM_uint32 major, OM_uint32 minor) {
  if (major == GSS_S_COMPLETE) return 0;
  if (major == GSS_S_CONTINUE_NEEDED) {
    vlog.debug("%s: Continue needed", operation);
    return 1;
  }
  std::string text = std::string(operation) + ": " + displayStatus(major, GSS_C_GSS_CODE).str();
  if (minor != 0) text += std::string(": ") + displayStatus(minor, GSS_C_MECH_CODE).str();
  char codes[64];
  snprintf(codes, sizeof codes, " (%08x:%08x, %d)", major, minor, int(minor));
  text += codes;
  if (text.size() > 255) text.resize(255);
  if (major > 0xffff) throw Error(major, minor, text.c_str());
  vlog.status("%s", text.c_str());
  return major;
}

plat::String GssApi::krb5ErrorText(krb5_context ctx, krb5_error_code code) {
  const char* text = krb5_get_error_message(ctx, code);
  plat::String result(text ? text : "");
  if (text) krb5_free_error_message(ctx, text);
  return result;
}

}  // namespace sso
