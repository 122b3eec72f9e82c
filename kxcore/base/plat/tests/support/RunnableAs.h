#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace zeltest
