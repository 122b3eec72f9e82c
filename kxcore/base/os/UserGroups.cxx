#include "os/UserGroups.h"

#include <grp.h>

#include <algorithm>

#include "os/GroupInfo.h"
#include "os/UserInfo.h"
#include "plat/Exception.h"

namespace os {

bool UserGroups::isMember(const GroupInfo& group) {
  if (group.hasMember(user_)) return true;
  if (!loaded_) {
    if (!user_.name()) throw plat::Exception(plat::kFmt, "getgrouplist(%s) failed", "<null>");
    std::vector<gid_t> gids(32);
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; attempt++) {
      int count = static_cast<int>(gids.size());
      ok = getgrouplist(user_.name(), user_.gid(), gids.data(), &count) >= 0;
      gids.resize(count > 0 ? count : 0);
    }
    if (!ok) throw plat::Exception(plat::kFmt, "getgrouplist(%s) failed", user_.name());
    gids_ = gids;
    loaded_ = true;
  }
  return std::find(gids_.begin(), gids_.end(), group.gid()) != gids_.end();
}

}  // namespace os
