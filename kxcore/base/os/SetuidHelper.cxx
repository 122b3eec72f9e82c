#include "os/SetuidHelper.h"

#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include "os/UserInfo.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"

namespace os {

void setuidHelperMain(int argc, char** argv) {
  if (argc < 4 || !argv[2] || !argv[3]) throw plat::Exception("setuidhelper: missing argument");
  uid_t uid = plat::parseUIntChecked(argv[2]);
  UserInfo account;
  account.lookup(false, nullptr, uid);
  const char* shell = account.record().pw_shell;
  if (!shell || !*shell) shell = "/bin/sh";
  setenv("USER", account.name(), 1);
  setenv("LOGNAME", account.name(), 1);
  setenv("LOGIN", account.name(), 1);
  setenv("HOME", account.homeDir(), 1);
  setenv("SHELL", shell, 1);
  if (chdir("/") != 0) throw plat::SystemException("chdir(/)", errno);
  // Groups first: after setuid the process may no longer change them.
  if (initgroups(account.name(), account.gid()) != 0)
    throw plat::SystemException("initgroups", errno);
  if (setgid(account.gid()) != 0) throw plat::SystemException("setgid", errno);
  if (setuid(account.uid()) != 0) throw plat::SystemException("setuid", errno);
  // A home directory that cannot be entered leaves the program in "/".
  if (account.homeDir() && chdir(account.homeDir()) != 0) errno = 0;
  execv(argv[3], argv + 3);
  throw plat::SystemExceptionFmt("execv(%s)", errno, argv[3]);
}

}  // namespace os
