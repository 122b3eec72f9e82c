#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "TrustedDir.h"

namespace zeltest {

// Whether the account uid may run the program at path: a test that starts
// a built program as another user needs every folder above the build tree
// to be searchable by that user, which a checkout under a private home
// folder is not.
inline bool runnableAs(uid_t uid, const char* path) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgid(gid_t(uid)) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(path, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The program at path as the account uid may run it: the program itself,
// or, where the build tree lies out of that account's reach (a checkout in
// a private home folder), a copy in a trusted folder under /run that every
// account may search, removed at the end. path() is empty when neither
// works (then the test cannot run as that account).
class RunnableBy {
 public:
  RunnableBy(uid_t uid, const char* program) {
    if (runnableAs(uid, program)) {
      path_ = program;
      return;
    }
    dir_.emplace("zel-program");
    if (!dir_->ok() || chmod(dir_->path().c_str(), 0755) != 0) return;
    std::error_code ec;
    const std::string copy = *dir_ / std::filesystem::path(program).filename().string();
    if (std::filesystem::copy_file(program, copy, ec) && chmod(copy.c_str(), 0755) == 0 &&
        runnableAs(uid, copy.c_str()))
      path_ = copy;
  }

  const std::string& path() const { return path_; }

 private:
  std::optional<TrustedDir> dir_;
  std::string path_;
};

}  // namespace zeltest
