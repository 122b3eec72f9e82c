#include "os/SetuidHelper.h"

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "os/UserInfo.h"
#include "plat/DynFn.h"
#include "plat/Exception.h"
#include "plat/Numbers.h"

namespace os {

namespace {

// Everything here runs between fork and exec of the real program: failures
// go to standard error and end the process.
[[noreturn]] void fail(const char* what) {
  perror(what);
  _exit(1);
}

// The versioned name first: the bare "libaudit.so" exists only where the
// development package is installed.
constexpr const char* kAuditLibs = "audit[1],audit";
constexpr const char* kSelinuxLibs = "selinux[1]";

void setAuditLoginUid(uid_t uid) {
  static plat::DynFnBinding<int(uid_t)> setLoginUid(kAuditLibs, "audit_setloginuid");
  static plat::DynFnBinding<uid_t()> getLoginUid(kAuditLibs, "audit_getloginuid");
  if (!setLoginUid.get() || !getLoginUid.get()) return;
  if (setLoginUid.get()(uid) == 0) return;
  int kept = errno;
  errno = 0;
  // A login uid already in place (or one that cannot be read) is not ours
  // to complain about; only a refusal with none set is.
  uid_t current = getLoginUid.get()();
  if (current != uid_t(-1) || errno != 0) return;
  errno = kept;
  perror("audit_setloginuid()");
}

// The part of an SELinux context after its third ':', the MLS range.
const char* levelOf(const char* context) {
  const char* p = context;
  for (int colons = 0; colons < 3; colons++) {
    p = strchr(p, ':');
    if (!p) return nullptr;
    p++;
  }
  return p;
}

}  // namespace

void checkIds(uid_t uid, gid_t gid) {
  uid_t ruid, euid, suid;
  if (getresuid(&ruid, &euid, &suid) != 0 || ruid != uid || euid != uid || suid != uid) {
    fputs("Unexpected uid\n", stderr);
    abort();
  }
  if (gid == gid_t(-1)) return;
  if (getgid() != gid || getegid() != gid) {
    fputs("Unexpected gid\n", stderr);
    exit(1);
  }
}

void setSelinuxExecContext(const char* userName) {
  static plat::DynFnBinding<int()> isEnabled(kSelinuxLibs, "is_selinux_enabled");
  if (!isEnabled.get() || isEnabled.get()() <= 0) return;
  static plat::DynFnBinding<int()> getEnforce(kSelinuxLibs, "security_getenforce");
  static plat::DynFnBinding<int(char**)> getExecCon(kSelinuxLibs, "getexeccon");
  static plat::DynFnBinding<int(char**)> getCon(kSelinuxLibs, "getcon");
  static plat::DynFnBinding<int(const char*)> setExecCon(kSelinuxLibs, "setexeccon");
  if (!getEnforce.get() || !getExecCon.get() || !getCon.get() || !setExecCon.get())
    fail("missing function(s)");
  const bool enforcing = getEnforce.get()() > 0;

  static plat::DynFnBinding<void(char*)> freeCon(kSelinuxLibs, "freecon");
  char* existing = nullptr;
  if (getExecCon.get()(&existing) == 0 && existing) {
    const bool set = *existing != '\0';
    if (freeCon.get()) freeCon.get()(existing);
    if (set) return;
  }

  static plat::DynFnBinding<int(const char*, char**, char**)> getSeUser(kSelinuxLibs,
                                                                        "getseuserbyname");
  static plat::DynFnBinding<void(char**)> freeConAry(kSelinuxLibs, "freeconary");
  static plat::DynFnBinding<int(const char*, const char*, const char*, char***)> contextList(
      kSelinuxLibs, "get_ordered_context_list_with_level");
  static plat::DynFnBinding<int(char**)> getConRaw(kSelinuxLibs, "getcon_raw");
  if (!getSeUser.get() || !freeConAry.get() || !contextList.get() || !getConRaw.get() ||
      !freeCon.get())
    fail("missing function(s)");

  std::string chosen;
  char* seUser = nullptr;
  char* seLevel = nullptr;
  if (getSeUser.get()(userName, &seUser, &seLevel) == 0 && seUser) {
    std::string level = seLevel ? seLevel : "";
    char* current = nullptr;
    if (getConRaw.get()(&current) == 0 && current) {
      if (const char* own = levelOf(current)) level = own;
      freeCon.get()(current);
    }
    char** list = nullptr;
    if (contextList.get()(seUser, level.empty() ? nullptr : level.c_str(),
                          "system_u:system_r:local_login_t:s0", &list) > 0 &&
        list && list[0])
      chosen = list[0];
    if (list) freeConAry.get()(list);
  }
  free(seUser);
  free(seLevel);

  if (!chosen.empty()) {
    if (setExecCon.get()(chosen.c_str()) != 0 && enforcing) {
      std::string what = "setexeccon(" + chosen + ")";
      fail(what.c_str());
    }
    return;
  }
  if (enforcing) {
    fprintf(stderr, "Unable to identify correct SELinux context for user %s\n", userName);
    _exit(1);
  }
}

void becomeUser(uid_t uid, bool setLoginUid, char** argv) {
  UserInfo account;
  account.lookup(false, nullptr, uid);
  const char* shell = account.record().pw_shell;
  if (!shell || !*shell) shell = "/bin/sh";
  const char* home = account.homeDir() ? account.homeDir() : "";
  setenv("USER", account.name(), 1);
  setenv("LOGNAME", account.name(), 1);
  setenv("LOGIN", account.name(), 1);
  setenv("HOME", home, 1);
  setenv("SHELL", shell, 1);
  if (chdir("/") != 0) fail("chdir()");
  setSelinuxExecContext(account.name());
  if (setLoginUid) setAuditLoginUid(uid);
  const gid_t gid = account.gid();
  if (setgid(gid) != 0) fail("setgid()");
  if (initgroups(account.name(), gid) != 0) fail("initgroups()");
  if (setuid(uid) != 0) fail("setuid()");
  checkIds(uid, gid);
  // An account whose home cannot be entered (nobody's "/nonexistent") runs
  // in "/".
  if (*home && chdir(home) != 0) errno = 0;
  execv(argv[0], argv);
  throw plat::SystemExceptionFmt("execv(%s)", errno, argv[0]);
}

void setuidHelperMain(int argc, char** argv) {
  if (argc < 2 || !argv[1] || strcmp(argv[1], "-setuidhelper") != 0) return;
  if (argc < 4 || !argv[2] || !argv[3]) throw plat::Exception("setuidhelper: missing argument");
  try {
    // Only a root parent may choose the account: were the program ever
    // installed set-uid, an effective uid of 0 alone would let anybody
    // become anybody.
    if (getuid() != 0 || geteuid() != 0) {
      fputs("setuidhelper: not started by root\n", stderr);
      _exit(1);
    }
    const char* text = argv[2];
    uid_t uid = text[0] == '-' ? uid_t(plat::parseIntChecked(text)) : plat::parseUIntChecked(text);
    becomeUser(uid, true, argv + 3);
  } catch (plat::Exception& e) {
    fprintf(stderr, "%s\n", e.message());
  }
  _exit(1);
}

}  // namespace os
