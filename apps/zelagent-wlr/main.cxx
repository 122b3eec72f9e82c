// zelagent-wlr: the wlroots capture agent that zelserver-x11 starts in the
// desktop user's session, with the agent channel on the command line.

#include <stdio.h>

#include "io/IoPtr.h"
#include "plat/Exception.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "product/init.h"
#include "svr/initAgent.h"

namespace {

plat::LogSrc vlog("zelagent-wlr");

}  // namespace

int main(int argc, char** argv) {
  try {
    product::versionText.assign(ZEL_VERSION);
    product::buildVersion.assign(ZEL_BUILD_VERSION);
    bool service = false;
    io::IoPtr io = svr::initAgent(argc, argv, &service);
    throw plat::Exception("No output available");
  } catch (plat::Exception& e) {
    if (plat::isLogSetupFinished()) {
      vlog.error("%s", e.message());
    } else {
      fprintf(stderr, "%s\n", e.message());
    }
    return 1;
  }
}
