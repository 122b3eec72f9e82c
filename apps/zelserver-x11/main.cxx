// zelserver-x11: shares an existing desktop. The capture agents are not part of this build
// yet; the program starts up as the server does, creates its features, takes its command line
// through them, shows its usage with -help and otherwise reports that there is nothing to
// serve.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "http/HttpHelpers.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "product/init.h"
#include "score/Mode.h"
#include "ssl/builtInCaCerts.h"
#include "svr/UserAgentSource.h"
#include "svr/svrMessages.h"
#include "vorSvr/VorSvrManager.h"

namespace {

plat::LogSrc vlog("main");

struct Mode {
  const char* argument;  // the first argument that selects it, or null
  int mode;
  const char* appName;
  const char* logDefault;
};

const Mode kUserMode = {nullptr, score::kModeUser, "zelserver-x11", "*:file:30"};
const Mode kModes[] = {
    {"-service", score::kModeService, "zelserver-x11", "*:syslog:10,*:file:30"},
    {"-virtual", score::kModeVirtual, "zelserver-x11-virtual", "*:stderr:10"},
};

// The server library's texts name the program.
const int kServerTexts = svr::registerMessages();

}  // namespace

int main(int argc, char** argv) {
  try {
    const Mode* mode = &kUserMode;
    int first = 1;
    for (const Mode& m : kModes) {
      if (argc > 1 && strcmp(argv[1], m.argument) == 0) {
        mode = &m;
        first = 2;
      }
    }
    ssl::registerBuiltInCaCerts();
    product::versionText.assign(ZEL_VERSION);
    product::buildVersion.assign(ZEL_BUILD_VERSION);
    svr::setUserAgentSource(http::userAgent);
    (void)kServerTexts;
    score::setMode(mode->mode);
    product::init(argv[0], mode->appName, "svr_server_app_name_r", mode->logDefault, false, true);

    vorSvr::VorSvrManager manager(0, 0);
    manager.processCommandLine(argv + first);

    plat::LogDestFileMgr::instance(os::getAppName(false), true);
    plat::finishLogSetup();
    vlog.error("The server core is not part of this build: nothing to serve");
    // Serving nothing is a failure, not a finished run.
    return 1;
  } catch (plat::Exception& e) {
    if (plat::isLogSetupFinished()) {
      vlog.error("%s", e.message());
    } else {
      fprintf(stderr, "%s\n", e.message());
    }
    return 1;
  }
}
