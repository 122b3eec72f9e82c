#include "sysauth/NameLookup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "os/GroupInfo.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "sysauth/sysauthMessages.h"

namespace sysauth {

namespace {

const int kRegistered = registerMessages();

plat::BoolParameter basicNameSearch("BasicNameSearch",
                                    plat::LocKey("sysauth_param_session_basicnamesearch"), false,
                                    true);

plat::LogSrc basicLog("NameLookupBasic");
plat::LogSrc unixLog("NameLookupUnix");
plat::LogSrc mangledLog("NameLookupMangled");

bool isDecimal(const char* text) {
  if (!*text) return false;
  for (const char* p = text; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// False when the database has no such account.
bool tryLookup(os::UserInfo& info, bool byName, const char* name, uid_t uid) {
  try {
    info.lookup(byName, name, uid);
    return info.found();
  } catch (plat::Exception&) {
    return false;
  }
}

// The other account names tried for a name that is no account, in order.
std::vector<std::string> candidates(const std::string& name) {
  std::vector<std::string> out;
  const size_t at = name.find('@');
  if (at != std::string::npos) {
    const std::string user = name.substr(0, at);
    const std::string realm = name.substr(at + 1);
    out.push_back(realm + "\\" + user);
    const size_t dot = realm.find('.');
    if (dot != std::string::npos) out.push_back(realm.substr(0, dot) + "\\" + user);
    out.push_back(user);
  } else {
    const size_t slash = name.find('\\');
    if (slash != std::string::npos) out.push_back(name.substr(slash + 1));
  }
  return out;
}

}  // namespace

NameLookupBasic::NameLookupBasic(const char* user) : user_(user ? user : "") {
  basicLog.debug("Initialising for %s", user_.str());
}

bool NameLookupBasic::isUser(const char* name) {
  if (!name) return false;
  if (strcmp(user_.str(), name) == 0) return true;
  const char* at = strchr(user_.str(), '@');
  return at && size_t(at - user_.str()) == strlen(name) &&
         strncmp(user_.str(), name, strlen(name)) == 0;
}

NameLookupUnix::NameLookupUnix(const char* user) {
  unixLog.debug("Initialising for %s", user ? user : "");
  account_.lookup(true, user, 0);
  finish();
}

void NameLookupUnix::finish() {
  processUser_ = account_.uid() == getuid();
  groups_ = std::make_unique<os::UserGroups>(account_);
}

bool NameLookupUnix::isUser(const char* name) {
  if (!name) return false;
  os::UserInfo other;
  bool found = tryLookup(other, true, name, 0);
  if (!found && isDecimal(name)) {
    errno = 0;
    const unsigned long uid = strtoul(name, nullptr, 10);
    found = errno == 0 && uid <= 0xFFFFFFFEul && tryLookup(other, false, nullptr, uid_t(uid));
  }
  if (!found || other.uid() != account_.uid()) {
    unixLog.debug("Failed to resolve user %s", name);
    return false;
  }
  return true;
}

bool NameLookupUnix::isMemberOf(const char* group) {
  os::GroupInfo info;
  bool byNumber = false;
  bool found = false;
  try {
    found = group && info.lookupNameOrGid(group, &byNumber);
  } catch (plat::Exception&) {
    found = false;
  }
  if (!found) {
    unixLog.debug("Failed to find group %s", group ? group : "");
    return false;
  }
  return info.gid() == account_.gid() || info.hasMember(account_) || groups_->isMember(info);
}

NameLookupMangled::NameLookupMangled(const char* user) {
  const std::string name = user ? user : "";
  mangledLog.debug("Initialising for %s", name.c_str());
  try {
    account_.lookup(true, user, 0);
  } catch (plat::Exception& first) {
    bool found = false;
    for (const std::string& candidate : candidates(name)) {
      if (candidate == name) continue;
      if (tryLookup(account_, true, candidate.c_str(), 0)) {
        mangledLog.debug("Looked up '%s' as '%s'", name.c_str(), account_.name());
        found = true;
        break;
      }
    }
    if (!found) {
      mangledLog.debug("Lookup failed.");
      throw;
    }
  }
  finish();
}

plat::BoolParameter& basicNameSearchParam() {
  (void)kRegistered;
  return basicNameSearch;
}

std::unique_ptr<NameLookup> createNameLookup(const char* user) {
  if (basicNameSearchParam().getTypedValue()) {
    try {
      return std::make_unique<NameLookupMangled>(user);
    } catch (plat::Exception&) {
      return std::make_unique<NameLookupBasic>(user);
    }
  }
  return std::make_unique<NameLookupUnix>(user);
}

}  // namespace sysauth
