#pragma once

// The groups of the setting CloudAuthGroupPermissions, in its order. Built
// afresh for each sign-on attempt, on the main thread.

#include <memory>
#include <vector>

#include "cloudAuth/server/CloudAuthGroup.h"
#include "plat/String.h"

namespace cloudAuth {

class CloudSecurityPrincipal {
 public:
  // Replaces the list by the text's groups. Empty entries are skipped; a bad
  // entry is logged and left out, the others still count.
  void parseGroups(const char* text);
  // The setting text; null for an empty list.
  plat::String format() const;

  // Appends; returns the index. A null group is a fault of the caller.
  int addGroup(std::unique_ptr<CloudAuthGroup> group);
  // A bad index is logged and ignored.
  void removeGroup(int index);
  // A bad index is a fault of the caller.
  const CloudAuthGroup& group(int index) const;
  // Index of the first group with exactly this identifier, or -1.
  int findGroup(const char* groupId) const;
  int count() const { return int(groups_.size()); }
  void clear() { groups_.clear(); }

 private:
  std::vector<std::unique_ptr<CloudAuthGroup>> groups_;
};

}  // namespace cloudAuth
