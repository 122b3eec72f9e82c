#include "os/UserInfo.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "plat/Exception.h"

namespace os {

UserInfo::~UserInfo() {
  releaseBuffer();
}

void UserInfo::releaseBuffer() {
  if (buf_) {
    plat::secureZero(buf_, bufSize_);
    delete[] buf_;
  }
  buf_ = nullptr;
  bufSize_ = 0;
}

void UserInfo::lookup(bool byName, const char* name, uid_t uid) {
  if (!buf_ || bufSize_ < 1024 || bufSize_ > 2049) {
    releaseBuffer();
    buf_ = new char[1024];
    bufSize_ = 1024;
  }
  pw_ = {};
  found_ = false;
  if (byName && !name)
    throw plat::SystemExceptionFmt("%s(%s): null name", EINVAL, "getpwnam", "<null>");
  for (;;) {
    struct passwd* result = nullptr;
    int err = byName ? getpwnam_r(name, &pw_, buf_, bufSize_, &result)
                     : getpwuid_r(uid, &pw_, buf_, bufSize_, &result);
    if (result) {
      found_ = true;
      return;
    }
    if (err == ERANGE) {
      int size = bufSize_ * 2;
      releaseBuffer();
      buf_ = new char[size];
      bufSize_ = size;
      continue;
    }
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
