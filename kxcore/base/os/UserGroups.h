#pragma once

#include <sys/types.h>

#include <vector>

namespace os {

class GroupInfo;
class UserInfo;

// The groups of one user: the primary group, the groups that list the user
// and the supplementary groups of the group database.
class UserGroups {
 public:
  // user: not owned; outlives this.
  explicit UserGroups(const UserInfo& user) : user_(user) {}

  // Loads the supplementary groups once when needed. Raises
  // "getgrouplist(%s) failed".
  bool isMember(const GroupInfo& group);

 private:
  const UserInfo& user_;  // not owned
  std::vector<gid_t> gids_;
  bool loaded_ = false;
};

}  // namespace os
