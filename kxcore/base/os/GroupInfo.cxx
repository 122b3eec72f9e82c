#include "os/GroupInfo.h"

#include <errno.h>
#include <string.h>

#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"
#include "plat/String.h"

namespace os {

void GroupInfo::lookup(const char* name, gid_t gid) {
  gr_ = {};
  struct group* result = nullptr;
  int err = buf_.run([&](char* buf, int size) {
    return name ? getgrnam_r(name, &gr_, buf, size, &result)
                : getgrgid_r(gid, &gr_, buf, size, &result);
  });
  found_ = result != nullptr;
  if (!found_) throw plat::SystemException(name ? "getgrnam" : "getgrgid", err);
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
