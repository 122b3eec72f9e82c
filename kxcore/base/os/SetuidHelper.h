#pragma once

namespace os {

// The "-setuidhelper" mode of a helper program, started as root with
// argv[1] "-setuidhelper", then the numeric uid, the program to run (an
// absolute path, no PATH search) and its arguments. Sets USER, LOGNAME,
// LOGIN, HOME and SHELL for the account, changes to "/", switches to the
// account (supplementary groups, gid, uid), changes to its home directory
// and replaces itself with the program. Returns only by raising:
// "setuidhelper: missing argument", the account lookup's error, the failed
// switch ("initgroups", "setgid", "setuid") or "execv(%s)".
void setuidHelperMain(int argc, char** argv);

}  // namespace os
