#include "os/GroupInfo.h"

#include <errno.h>
#include <string.h>

#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"
#include "plat/String.h"

namespace os {

GroupInfo::~GroupInfo() {
  releaseBuffer();
}

void GroupInfo::releaseBuffer() {
  if (buf_) {
    plat::secureZero(buf_, bufSize_);
    delete[] buf_;
  }
  buf_ = nullptr;
  bufSize_ = 0;
}

void GroupInfo::lookup(const char* name, gid_t gid) {
  if (!buf_ || bufSize_ < 1024 || bufSize_ > 2049) {
    releaseBuffer();
    buf_ = new char[1024];
    bufSize_ = 1024;
  }
  gr_ = {};
  found_ = false;
  for (;;) {
    struct group* result = nullptr;
    int err = name ? getgrnam_r(name, &gr_, buf_, bufSize_, &result)
                   : getgrgid_r(gid, &gr_, buf_, bufSize_, &result);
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
    throw plat::SystemException(name ? "getgrnam" : "getgrgid", err);
  }
}

bool GroupInfo::lookupNameOrGid(const char* text, bool* byNumber) {
  if (byNumber) *byNumber = false;
  try {
    lookup(text ? text : "", 0);
    return true;
  } catch (plat::Exception&) {
  }
  unsigned gid;
  const char* cursor = text;
  if (!text || !plat::parseUInt(gid, cursor, 10) || *cursor) return false;
  try {
    lookup(nullptr, gid);
  } catch (plat::Exception&) {
    return false;
  }
  if (byNumber) *byNumber = true;
  return true;
}

bool GroupInfo::hasMember(const UserInfo& user) const {
  if (!found_) return false;
  if (gr_.gr_gid == user.gid()) return true;
  if (!user.name()) return false;
  for (char** member = gr_.gr_mem; member && *member; member++) {
    if (strcmp(*member, user.name()) == 0) return true;
  }
  return false;
}

}  // namespace os
