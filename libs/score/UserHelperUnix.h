#pragma once

#include "score/UserHelper.h"

namespace score {

// Starts programs as the desktop user: a root server changes to that user
// in the started program, passes only PATH and closes every inherited
// descriptor above the standard three.
class UserHelperUnix : public UserHelper {
 public:
  // May adjust the parameters of every program started for the desktop
  // user.
  class Observer {
   public:
    virtual ~Observer();
    virtual void prepareLaunch(UserHelper* helper, os::LaunchProcess::Params& params) = 0;
  };

  // observer: not owned, may be null.
  explicit UserHelperUnix(Observer* observer = nullptr) : observer_(observer) {}

  void launch(UserHelperCallback* requester, const os::LaunchProcess::Params& params) override;
  std::map<std::string, std::string> getUserEnvironment() override;

  // The parameters launch uses; false when they stay as given. Raises
  // plat::Exception when the process is neither root nor the desktop user.
  bool adjustParams(os::LaunchProcess::Params& params);

 private:
  Observer* observer_;
};

}  // namespace score
