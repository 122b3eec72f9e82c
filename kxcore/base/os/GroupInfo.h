#pragma once

#include <grp.h>
#include <sys/types.h>

#include "os/impl/RecordBuffer.h"
#include "plat/NonCopyable.h"

namespace os {

class UserInfo;

// One group record of the system group database.
class GroupInfo : plat::NonCopyable {
 public:
  GroupInfo() = default;
  // The working buffer is wiped before release.
  ~GroupInfo() = default;

  // By name, or by gid when name is null. Raises plat::SystemException
  // "getgrnam" or "getgrgid" with the returned error (0 for a group that
  // does not exist).
  void lookup(const char* name, gid_t gid);
  // By name, else (when the whole text is an unsigned decimal) by that gid;
  // byNumber tells which found it. False when neither does.
  bool lookupNameOrGid(const char* text, bool* byNumber);
  // The group is the user's primary group or lists the user's name.
  bool hasMember(const UserInfo& user) const;

  bool found() const { return found_; }
  const struct group& record() const { return gr_; }
  const char* name() const { return gr_.gr_name; }
  gid_t gid() const { return gr_.gr_gid; }

 private:
  struct group gr_ = {};
  impl::RecordBuffer buf_;  // the record's texts point into it
  bool found_ = false;
};

}  // namespace os
