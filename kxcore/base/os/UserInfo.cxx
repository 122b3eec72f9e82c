#include "os/UserInfo.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "plat/Exception.h"

namespace os {

void UserInfo::lookup(bool byName, const char* name, uid_t uid) {
  pw_ = {};
  found_ = false;
  if (byName && !name)
    throw plat::SystemExceptionFmt("%s(%s): null name", EINVAL, "getpwnam", "<null>");
  struct passwd* result = nullptr;
  int err = buf_.run([&](char* buf, int size) {
    return byName ? getpwnam_r(name, &pw_, buf, size, &result)
                  : getpwuid_r(uid, &pw_, buf, size, &result);
  });
  found_ = result != nullptr;
  if (!found_) {
    char what[32];
    snprintf(what, sizeof(what), "%u", static_cast<unsigned>(uid));
    const char* op = byName ? "getpwnam" : "getpwuid";
    const char* arg = byName ? name : what;
    if (err == 0) throw plat::SystemExceptionFmt("%s(%s): account not found", 0, op, arg);
    throw plat::SystemExceptionFmt("%s(%s)", err, op, arg);
  }
}

plat::String userNameOf(uid_t uid, const char* fallback) {
  try {
    UserInfo info;
    info.lookup(false, nullptr, uid);
    return plat::String(info.name());
  } catch (plat::Exception&) {
    return plat::String(fallback);
  }
}

}  // namespace os
