#pragma once

#include <stddef.h>

#include <vector>

namespace score {

// A service this server can be enrolled with (the cloud directory, an
// on-premises console). A server is enrolled with at most one of them.
class LeaveHostCallback {
 public:
  virtual ~LeaveHostCallback();
  // Ends this server's enrolment with the service; whether there was one.
  virtual bool leaveHost() = 0;
};

// The process's enrolments, in registration order, so that joining one
// service can end the others first. Main thread only.
class LeaveHostRegistry {
 public:
  void add(LeaveHostCallback* callback);
  // Removes every entry equal to callback.
  void remove(LeaveHostCallback* callback);
  // Calls leaveHost of every entry but except, in order. An entry may
  // withdraw itself or another from inside its leaveHost.
  void leaveOthers(LeaveHostCallback* except);

  size_t size() const { return callbacks_.size(); }

 private:
  std::vector<LeaveHostCallback*> callbacks_;  // not owned
};

}  // namespace score
