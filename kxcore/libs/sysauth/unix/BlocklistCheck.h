#pragma once

// The per-uid blocklist of the root coprocess's password and interactive
// checks: one attempt file per uid whose size counts the recent failures.
// It lives only in the files, so it survives coprocess restarts and is
// shared by every coprocess acting for the same uid.

#include <string>

namespace sysauth {

class BlocklistCheck {
 public:
  // The folder of the attempt files (default "/var/run/zelserver-auth");
  // its parent must already be the process's own or root's and writable by
  // nobody else. dir is copied; null restores the default.
  static void setDirForTests(const char* dir);

  // Ten attempts or more, the last under a minute ago, raise
  // kxauth::TooManySecFail; otherwise one byte is added for this attempt.
  // A planted link at the folder or at the attempt file is never followed.
  explicit BlocklistCheck(long uid);
  ~BlocklistCheck();
  BlocklistCheck(const BlocklistCheck&) = delete;
  BlocklistCheck& operator=(const BlocklistCheck&) = delete;

  // The guarded check succeeded: takes this attempt's byte away again.
  void succeeded();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace sysauth
