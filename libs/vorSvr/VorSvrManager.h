#pragma once

#include "score/ServerManager.h"

namespace vorSvr {

// The feature manager of the server program: creates every feature of the
// product in one fixed order (also the order of every later broadcast),
// defines the permissions of the features that bring one, enables them all
// and runs the initialisation phases. Exceptions reach the creator with the
// features made so far deleted.
class VorSvrManager : public score::ServerManager {
 public:
  VorSvrManager(int displayNumber, int screenNumber);

  // The command line, with printUsage for the help switches.
  void processCommandLine(score::ArgCursor cursor);

  // kind 0 normal, 1 all, 2 XML. Always ends the process with status 1.
  [[noreturn]] static void printUsage(int kind, plat::Configuration* config);

  // Names of the features in creation order (those this build has).
  static std::vector<const char*> featureOrder();
};

// The unit's texts; only the first call registers them. Returns the
// number of calls, this one included.
int registerMessages();

}  // namespace vorSvr
