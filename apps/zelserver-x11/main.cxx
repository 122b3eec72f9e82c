// zelserver-x11: shares an existing desktop. The server core, its features and the capture
// agents are not part of this build yet; the program starts up as the server does, shows its
// parameters with -help and otherwise reports that the server is missing.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "product/init.h"
#include "ssl/builtInCaCerts.h"

namespace {

plat::LogSrc vlog("main");

struct Mode {
  const char* argument;  // the first argument that selects it, or null
  const char* appName;
  const char* logDefault;
};

const Mode kUserMode = {nullptr, "zelserver-x11", "*:file:30"};
const Mode kModes[] = {
    {"-service", "zelserver-x11", "*:syslog:10,*:file:30"},
    {"-virtual", "zelserver-x11-virtual", "*:stderr:10"},
};

// The display name belongs to the server library's texts; until that library is part of the
// program, the program carries the English text itself.
const int kDisplayName =
    (loc::Localize::addBuiltIn("en", "svr_server_app_name_r", "Kovalt\u00AE Server"), 0);

// Help was asked for: the product information and the parameters, then a normal exit.
void usage(int mode, plat::Configuration* config) {
  if (mode == 2) {
    product::printXmlUsage(config);
  } else {
    product::printInfo();
    config->printUsage(mode == 1, true);
  }
  fflush(stdout);
  exit(0);
}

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
    product::init(argv[0], mode->appName, "svr_server_app_name_r", mode->logDefault, false, true);

    plat::Configuration::global()->parseCommandLine(argc - first, argv + first, usage);

    plat::LogDestFileMgr::instance(os::getAppName(false), true);
    plat::finishLogSetup();
    vlog.error("The server core is not part of this build: nothing to serve");
    return 0;
  } catch (plat::Exception& e) {
    if (plat::isLogSetupFinished()) {
      vlog.error("%s", e.message());
    } else {
      fprintf(stderr, "%s\n", e.message());
    }
    return 1;
  }
}
