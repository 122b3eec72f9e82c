#pragma once

// "CtrlCommsMisc": the control commands of the command line, each sent to
// the running server over the control channel, and one
// SModuleCtrlCommsMisc per core.

#include "score/SFeature.h"

namespace smisc {

class SFeatureCtrlCommsMisc : public score::SFeature {
 public:
  // Takes the instance numbers of the manager's server for the commands.
  explicit SFeatureCtrlCommsMisc(score::SFeatureManager* manager);

  // "-stop", "-reload", "-showexistingstatus", "-disconnect",
  // "-checkServerRunning", "-getconfig [NAME]", "-setconfig FILE|-" and
  // "-getconnections" (any case): carried out, then the process exits with
  // status 0; failures are thrown.
  bool processArg(score::ArgCursor& cursor) override;
  void printCommandUsage(FILE* out, bool all) override;
  score::SModule* createModule(score::SModuleMgr* core) override;

  // What the commands do before exiting; out receives their output.
  static void runCommand(score::ArgCursor& cursor, FILE* out);
  static bool isCommand(const char* arg);
};

}  // namespace smisc
