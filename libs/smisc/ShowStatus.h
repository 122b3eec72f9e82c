#pragma once

// The status dialog on request: "showStatus" (the modules may take it over)
// and "showStatusDialog" (always the UI program's dialog) on the control
// channel, and "-showstatus" at start-up. A request made while no UI
// program is connected is carried out once, when it connects.

#include "io/MsgIpc.h"
#include "score/SFeature.h"
#include "score/SModule.h"

namespace smisc {

class SModuleShowStatus : public score::SModule, private io::MsgIpc::Reader {
 public:
  // statusWanted: "-showstatus" was given.
  SModuleShowStatus(score::SModuleMgr* core, bool statusWanted);
  ~SModuleShowStatus() override;

  void uiConnected(bool connected) override;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void deliver();

  bool statusWanted_;
  bool dialogWanted_ = false;
};

// "-showstatus": the status dialog when the UI program first connects (and
// on a running server found by the instance check).
class FeatureShowStatus : public score::SFeature {
 public:
  explicit FeatureShowStatus(score::SFeatureManager* manager);
  bool processArg(score::ArgCursor& cursor) override;
  void printOptionUsage(FILE* out, bool all) override;
  score::SModule* createModule(score::SModuleMgr* core) override;
};

}  // namespace smisc
