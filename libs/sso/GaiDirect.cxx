#include "sso/GaiDirect.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/UserInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/StrMap.h"
#include "plat/textUtils.h"

namespace sso {

namespace {

plat::StringParameter cacheNameParam(
    "KerberosCacheName",
    "Where to store delegated Kerberos credentials, with $UID for the numeric UID of the "
    "connecting user.  For example \"KEYRING:persistent:$UID\" or \"FILE:/tmp/krb5cc_$UID\". "
    "Note that for the Virtual Mode Daemon this needs to be set in the "
    "zelserver-virtuald-session config file, along with KerberosCachePerSession=0.",
    "FILE:/tmp/krb5cc_$UID", true);

// While it lives, files are made and opened with the user's identity, so
// that a cache lands only where the user could have put it. Only root
// can switch; others already are who they are.
class FsIdentity {
 public:
  FsIdentity(uid_t uid, gid_t gid) {
    if (geteuid() != 0) return;
    oldGid = gid_t(setfsgid(gid));
    oldUid = uid_t(setfsuid(uid));
    switched = true;
    if (uid_t(setfsuid(uid_t(-1))) != uid || gid_t(setfsgid(gid_t(-1))) != gid) {
      restore();
      throw plat::Exception("saveDelegCreds: cannot take the user's identity");
    }
  }
  ~FsIdentity() { restore(); }

 private:
  void restore() {
    if (!switched) return;
    setfsuid(oldUid);
    setfsgid(oldGid);
    switched = false;
  }
  uid_t oldUid = 0;
  gid_t oldGid = 0;
  bool switched = false;
};

// A cache file that exists already must be the user's own regular file:
// anything else was put there by someone else for root to write into.
void checkExistingCacheFile(const char* path, uid_t uid) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    if (errno == ENOENT) return;
    throw plat::SystemExceptionFmt("lstat(%s)", errno, path);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != uid || st.st_nlink != 1)
    throw plat::Exception(plat::kFmt, "Credential cache %s is not the user's own file", path);
}

}  // namespace

uint32_t GaiDirect::newContext() {
  auto context = std::make_unique<GssContext>();
  uint32_t id = nextId++;
  contexts[id] = std::move(context);
  return id;
}

void GaiDirect::deleteContext(uint32_t id) {
  contexts.erase(id);
}

void GaiDirect::accept(uint32_t id, size_t length, const uint8_t* token, GssAcceptResult& result) {
  auto i = contexts.find(id);
  PLAT_ASSERT_RAISE(i != contexts.end());
  GssContext& context = *i->second;
  result.complete = context.acceptToken(length, token, result.reply);
  result.errorMsgs.clear();
  if (!result.complete) return;
  result.user = context.localUserName(result.principal, result.errorMsgs);
  result.flags = context.flags();
}

plat::String GaiDirect::saveDelegCreds(uint32_t id) {
  auto i = contexts.find(id);
  PLAT_ASSERT_RAISE(i != contexts.end());
  GssContext& context = *i->second;
  if (!context.userName()) throw plat::Exception("saveDelegCreds: no user");
  os::UserInfo account;
  account.lookup(true, context.userName(), 0);
  char uidText[16];
  snprintf(uidText, sizeof uidText, "%u", unsigned(account.uid()));
  plat::StrMap vars;
  vars.set("UID", uidText);
  plat::DString name;
  plat::expandEnvVars(name, cacheNameParam.getTypedValue().str(), &vars, false, false);
  const char* path = nullptr;
  if (!strncmp(name.str(), "FILE:", 5)) path = name.str() + 5;
  if (path) {
    checkExistingCacheFile(path, account.uid());
    FsIdentity as(account.uid(), account.gid());
    context.storeDelegatedCreds(name.str());
  } else {
    context.storeDelegatedCreds(name.str());
  }
  if (path && lchown(path, account.uid(), account.gid()) != 0)
    throw plat::SystemExceptionFmt("chown(%s)", errno, path);
  return plat::String(name.str());
}

}  // namespace sso
