#pragma once

#include <sys/types.h>

namespace os {

// The "-setuidhelper" mode of a program, which a root process starts with
// argv[1] "-setuidhelper", then the uid in decimal, the program to run (a
// path, no PATH search) and its arguments. Returns at once, doing nothing,
// unless argv[1] is "-setuidhelper". Raises "setuidhelper: missing argument"
// when the uid or the program is missing; otherwise never returns: it
// becomes the user and executes the program, or writes the failure to
// standard error and ends the process with status 1. It runs between fork
// and the real program, so nothing goes to the launcher's log.
void setuidHelperMain(int argc, char** argv);

// Switches the process to the account of uid and executes argv[0] with argv
// (null-terminated): USER, LOGNAME, LOGIN, HOME and SHELL for the account,
// the SELinux execution context of its login, the audit login uid when
// setLoginUid, then gid, supplementary groups and uid, the identity checked,
// the home directory as working directory. A failed switch ends the process
// (perror, status 1); a failed lookup or exec raises plat::SystemException.
void becomeUser(uid_t uid, bool setLoginUid, char** argv);

// Real, effective and saved uid must all be uid, else "Unexpected uid" on
// standard error and abort; with gid not -1, real and effective gid must be
// gid, else "Unexpected gid" and exit status 1.
void checkIds(uid_t uid, gid_t gid);

// Chooses the execution context of the next exec for the account's login
// when SELinux is enabled and no context is set yet. Fatal failures end the
// process with status 1.
void setSelinuxExecContext(const char* userName);

}  // namespace os
