#pragma once

#include <sys/types.h>

#include <pwd.h>

#include "os/impl/RecordBuffer.h"
#include "plat/NonCopyable.h"
#include "plat/String.h"

namespace os {

// One account record of the system user database.
class UserInfo : plat::NonCopyable {
 public:
  UserInfo() = default;
  // The working buffer may hold password fields: wiped before release.
  ~UserInfo() = default;

  // Fills the record by name (byName) or by uid. Raises plat::SystemException
  // "getpwnam(<null>): null name" (EINVAL), "...: account not found" (0), or
  // the lookup's system error.
  void lookup(bool byName, const char* name, uid_t uid);

  bool found() const { return found_; }
  const struct passwd& record() const { return pw_; }
  const char* name() const { return pw_.pw_name; }
  const char* homeDir() const { return pw_.pw_dir; }
  uid_t uid() const { return pw_.pw_uid; }
  gid_t gid() const { return pw_.pw_gid; }

 private:
  struct passwd pw_ = {};
  impl::RecordBuffer buf_;  // the record's texts point into it
  bool found_ = false;
};

// The account name of uid, or a copy of fallback when the lookup fails.
plat::String userNameOf(uid_t uid, const char* fallback);

}  // namespace os
