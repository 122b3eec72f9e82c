#include "score/UserHelperUnix.h"

#include <stdlib.h>
#include <unistd.h>

#include "io/Io.h"
#include "os/LaunchWithPipe.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/DesktopOwner.h"
#include "score/Mode.h"

namespace score {

namespace {

plat::LogSrc vlog("UserHelper");

}  // namespace

UserHelperCallback::~UserHelperCallback() = default;
UserHelper::~UserHelper() = default;
UserHelperUnix::Observer::~Observer() = default;

bool UserHelperUnix::adjustParams(os::LaunchProcess::Params& params) {
  const uid_t self = geteuid();
  // The desktop user's id comes from outside this process (the display's
  // root property): an unexpected one is an error for this launch, not a
  // reason to stop the server.
  if (self != 0 && !(hasDesktopUid() && uid_t(getDesktopUid()) == self)) {
    throw plat::ExceptionFmt("Cannot start a program for the desktop user (%d) as user %u",
                             getDesktopUid(), unsigned(self));
  }
  bool adjust;
  uid_t uid;
  if (hasDesktopUid()) {
    uid = uid_t(getDesktopUid());
    adjust = self == 0 && (uid != 0 || getMode() == kModeService);
  } else {
    uid = 0;
    adjust = self == 0 && getMode() == kModeService;
  }
  if (!adjust) return false;

  params.uid = uid;
  // The started program changes user itself.
  params.useOwnExeAsHelper = false;
  const char* path = getenv("PATH");
  if (path)
    params.env["PATH"] = path;
  else
    params.env.erase("PATH");
  params.clearEnv = true;
  params.closeFrom = 3;
  if (observer_) observer_->prepareLaunch(this, params);
  return true;
}

void UserHelperUnix::launch(UserHelperCallback* requester,
                            const os::LaunchProcess::Params& params) {
  os::LaunchProcess::Params p = params;
  if (adjustParams(p)) vlog.debug("Starting a program as user %u", unsigned(p.uid));
  os::LaunchWithPipe launcher(p);
  io::IoPtr io = launcher.launch();
  if (requester) requester->helperStarted(this, io);
  // Whatever the requester left is closed here; the child keeps running.
}

std::map<std::string, std::string> UserHelperUnix::getUserEnvironment() {
  os::LaunchProcess::Params params;
  if (observer_) observer_->prepareLaunch(this, params);
  return params.env;
}

}  // namespace score
