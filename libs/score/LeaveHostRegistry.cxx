/*
 * Keeps the callbacks in a plain list, where one added twice stands twice.
 */
#include "score/LeaveHostRegistry.h"

#include <algorithm>

namespace score {

LeaveHostCallback::~LeaveHostCallback() = default;

void LeaveHostRegistry::add(LeaveHostCallback* callback) { callbacks_.push_back(callback); }

void LeaveHostRegistry::remove(LeaveHostCallback* callback) {
  callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
}

void LeaveHostRegistry::leaveOthers(LeaveHostCallback* except) {
  // A copy: a callback's leave may change the list.
  const std::vector<LeaveHostCallback*> snapshot = callbacks_;
  for (LeaveHostCallback* callback : snapshot) {
    if (callback == except) continue;
    // An entry withdrawn during an earlier leaveHost may already be deleted, so its copied pointer
    // is looked up before it is used.
    if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end()) continue;
    callback->leaveHost();
  }
}

}  // namespace score
