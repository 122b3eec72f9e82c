#include "sysauth/UnixSession.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "kxauth/AuthFailure.h"
#include "loc/Localize.h"
#include "os/LogDestSyslog.h"
#include "sysauth/NameLookup.h"
#include "sysauth/UserPermissions.h"
#include "sysauth/sysauthMessages.h"

namespace sysauth {

namespace {

const int kRegistered = registerMessages();

std::atomic<SyslogAuthSink> gSink{nullptr};

}  // namespace

void syslogAuth(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (SyslogAuthSink sink = gSink.load()) {
    sink(line);
    return;
  }
  os::openSyslog(nullptr, geteuid());
  syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", line);
}

void setSyslogAuthSink(SyslogAuthSink sink) {
  gSink.store(sink);
}

UnixSession::UnixSession(const char* user, const char* method) {
  (void)kRegistered;
  permissions = getUserPermissions(user);
  name = plat::String(user ? user : "");
  if (method) texts.emplace_back(method);
  logStart(false);
}

UnixSession::UnixSession(rdr::InStream& is) {
  readFrom(is);
  // A handed-over session never gains rights over what this list gives.
  permissions.restrictTo(getUserPermissions(name.str()));
  logStart(true);
}

UnixSession::~UnixSession() {
  syslogAuth("session ended: user %s%s", name.str(), transferredOut ? ", transfer out" : "");
}

void UnixSession::logStart(bool transferIn) {
  const char* in = transferIn ? ", transfer in" : "";
  if (permissions.anyGranted())
    syslogAuth("session started: user %s permissions %s%s", name.str(), permissions.toString(), in);
  else
    syslogAuth("session rejected: user %s permission denied%s", name.str(), in);
}

void UnixSession::merge(const kxauth::SSession& other) {
  if (dynamic_cast<const UnixSession*>(&other)) {
    std::unique_ptr<NameLookup> lookup = createNameLookup(name.str());
    if (!lookup->isUser(other.name.str()))
      throw kxauth::AuthFailure(loc::translate("sysauth_auth_username_mismatch"));
  }
  if (name.isNull() || (name.empty() && !other.name.empty())) name = other.name;
  texts.insert(texts.end(), other.texts.begin(), other.texts.end());
}

}  // namespace sysauth
