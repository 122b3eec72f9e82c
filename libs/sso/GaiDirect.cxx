#include "sso/GaiDirect.h"

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "io/OffLoopCall.h"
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

namespace {

void acceptOn(GssContext& context, size_t length, const uint8_t* token, GssAcceptResult& result) {
  result.complete = context.acceptToken(length, token, result.reply);
  result.errorMsgs.clear();
  if (!result.complete) return;
  result.user = context.localUserName(result.principal, result.errorMsgs);
  result.flags = context.flags();
}

// templ: KerberosCacheName as it was when the step started.
plat::String saveOn(GssContext& context, const std::string& templ) {
  if (!context.userName()) throw plat::Exception("saveDelegCreds: no user");
  os::UserInfo account;
  account.lookup(true, context.userName(), 0);
  char uidText[16];
  snprintf(uidText, sizeof uidText, "%u", unsigned(account.uid()));
  plat::StrMap vars;
  vars.set("UID", uidText);
  plat::DString name;
  plat::expandEnvVars(name, templ.c_str(), &vars, false, false);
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

// One step on a worker; destroying it drops the answer.
class OffLoopStep : public GssAcceptorImpl::Request {
 public:
  OffLoopStep(std::function<void()> work, std::function<void(std::exception_ptr)> done)
      : call_(std::move(work), std::move(done)) {}

 private:
  io::OffLoopCall call_;
};

}  // namespace

std::shared_ptr<GaiDirect::Entry> GaiDirect::find(uint32_t id) {
  std::lock_guard<std::mutex> hold(lock_);
  auto i = contexts.find(id);
  PLAT_ASSERT_RAISE(i != contexts.end());
  return i->second;
}

uint32_t GaiDirect::add(std::shared_ptr<Entry> entry) {
  std::lock_guard<std::mutex> hold(lock_);
  uint32_t id = nextId++;
  contexts[id] = std::move(entry);
  return id;
}

uint32_t GaiDirect::newContext() {
  return add(std::make_shared<Entry>());
}

void GaiDirect::deleteContext(uint32_t id) {
  std::shared_ptr<Entry> gone;  // released after the lock
  std::lock_guard<std::mutex> hold(lock_);
  auto i = contexts.find(id);
  if (i == contexts.end()) return;
  gone = std::move(i->second);
  contexts.erase(i);
}

void GaiDirect::accept(uint32_t id, size_t length, const uint8_t* token, GssAcceptResult& result) {
  std::shared_ptr<Entry> entry = find(id);
  std::lock_guard<std::mutex> hold(entry->busy);
  acceptOn(entry->context, length, token, result);
}

plat::String GaiDirect::saveDelegCreds(uint32_t id) {
  std::shared_ptr<Entry> entry = find(id);
  std::lock_guard<std::mutex> hold(entry->busy);
  return saveOn(entry->context, cacheNameParam.getTypedValue().str());
}

std::unique_ptr<GssAcceptorImpl::Request> GaiDirect::beginNewContext(NewDone done) {
  // Binding the library is the slow part; the id is given on the loop.
  auto entry = std::make_shared<std::shared_ptr<Entry>>();
  return std::make_unique<OffLoopStep>(
      [entry] { *entry = std::make_shared<Entry>(); },
      [this, entry, done = std::move(done)](std::exception_ptr error) {
        done(error ? 0 : add(std::move(*entry)), error);
      });
}

std::unique_ptr<GssAcceptorImpl::Request> GaiDirect::beginAccept(
    uint32_t id, size_t length, const uint8_t* token, std::shared_ptr<GssAcceptResult> result,
    std::function<void(std::exception_ptr)> done) {
  // The worker fills a result of its own: a dropped step's may be reused.
  auto filled = std::make_shared<GssAcceptResult>();
  return std::make_unique<OffLoopStep>(
      [entry = find(id), filled, copy = std::vector<uint8_t>(token, token + length)] {
        std::lock_guard<std::mutex> hold(entry->busy);
        acceptOn(entry->context, copy.size(), copy.data(), *filled);
      },
      [filled, result = std::move(result), done = std::move(done)](std::exception_ptr error) {
        if (!error) *result = std::move(*filled);
        done(error);
      });
}

std::unique_ptr<GssAcceptorImpl::Request> GaiDirect::beginSaveDelegCreds(uint32_t id,
                                                                         SaveDone done) {
  auto name = std::make_shared<plat::String>();
  return std::make_unique<OffLoopStep>(
      [entry = find(id), name, templ = std::string(cacheNameParam.getTypedValue().str())] {
        std::lock_guard<std::mutex> hold(entry->busy);
        *name = saveOn(entry->context, templ);
      },
      [name, done = std::move(done)](std::exception_ptr error) {
        done(error ? plat::String() : std::move(*name), error);
      });
}

}  // namespace sso
