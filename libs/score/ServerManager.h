#pragma once

#include "plat/Configuration.h"
#include "score/SFeatureManager.h"

namespace score {

// The feature manager of a server program: the command-line loop and the
// process-wide "server started" flag.
class ServerManager : public SFeatureManager {
 public:
  // kind 0 normal, 1 all, 2 XML; the function ends the process.
  using UsageFn = plat::Configuration::UsageFn;

  ServerManager(int displayNumber, int screenNumber);
  // Logs "Server stopped" when the server had started.
  ~ServerManager() override;

  // Offers every argument to the features and the configuration; a help
  // switch calls usage and ends the process with status 1; an argument
  // nobody takes throws "BadCmdLineArg". Then serverStarting.
  void processCommandLine(ArgCursor cursor, UsageFn usage);

  // Set by SFeatureManager::serverStarted.
  static bool isServerStarted();
};

}  // namespace score
