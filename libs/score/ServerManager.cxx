#include "score/ServerManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "feature/Feature.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "score/ServiceArgs.h"

namespace score {

namespace {

plat::LogSrc vlog("ServerManager");

bool gServerStarted = false;

// "BadCmdLineArg" with the argument and the help hint.
class BadCmdLineArg : public plat::Exception {
 public:
  explicit BadCmdLineArg(const char* arg) {
    plat::String bad;
    loc::FormatArg a(arg);
    loc::format(bad, loc::translate("plat_bad_argument", nullptr, 0, true), &a);
    appendf("%s  %s", bad.str(), loc::translate("plat_run_with_help"));
    setType("BadCmdLineArg");
  }
};

}  // namespace

ServerManager::ServerManager(int displayNumber, int screenNumber) {
  displayNumber_ = displayNumber;
  screenNumber_ = screenNumber;
}

ServerManager::~ServerManager() {
  if (gServerStarted) vlog.info("Server stopped");
}

bool ServerManager::isServerStarted() {
  return gServerStarted;
}

// Defined here, beside the process-wide flag it sets.
void SFeatureManager::serverStarted() {
  vlog.info("Server started");
  gServerStarted = true;
  for (size_t i = 0; i < features_.size(); i++)
    if (SFeature* f = dynamic_cast<SFeature*>(features_[i])) f->serverStarted();
  plat::Configuration::global()->logParamValues();
}

void ServerManager::processCommandLine(ArgCursor cursor, UsageFn usage) {
  while (*cursor) {
    if (plat::Configuration::isHelpSwitch(*cursor)) {
      int kind = 0;
      if (cursor[1] && strcasecmp(cursor[1], "xml") == 0) {
        requireAdmin();
        kind = 2;
      } else if (cursor[1] && strcasecmp(cursor[1], "all") == 0) {
        kind = 1;
      }
      if (usage) usage(kind, plat::Configuration::global());
      fflush(stdout);
      exit(1);
    }
    const char* arg = *cursor;
    if (!processArg(cursor)) throw BadCmdLineArg(arg);
    cursor++;
  }
  serverStarting();
}

}  // namespace score
