#include "smisc/FeatureConfig.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <memory>

#include "io/FdSelectManager.h"
#include "io/Io.h"
#include "os/LaunchedProcessPipe.h"
#include "os/PersistentStore.h"
#include "plat/Configuration.h"
#include "plat/svc/XmlConfig.h"
#include "score/ConfigHelper.h"
#include "score/ServiceArgs.h"

namespace smisc {

FeatureConfig::FeatureConfig(const char* name, score::SFeatureManager* manager)
    : score::SFeature(name, manager) {}

bool FeatureConfig::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-configHelper") == 0) runConfigHelper(cursor + 1);
  if (strcasecmp(*cursor, "-dumpXML") != 0) return false;
  score::requireAdmin();
  plat::String xml = plat::XmlConfig::write(*plat::Configuration::global(), false, false, nullptr);
  fputs(xml.str(), stdout);
  fflush(stdout);
  exit(0);
}

void FeatureConfig::runConfigHelper(score::ArgCursor rest) {
  // The launch-pipe reader moves its cursor; it never writes the texts.
  char** args = const_cast<char**>(rest);
  io::IoPtr io = os::connectLaunchPipe(args, 0);
  score::requireAdmin();
  {
    io::FdSelectManager& loop = io::FdSelectManager::mainInstance();
    score::ConfigHelper helper(io.release(), &os::PersistentStore::instance());
    while (helper.channel().isAttached())
      loop.processEvents(1000);
  }
  exit(0);
}

}  // namespace smisc
