#pragma once

#include "score/SModule.h"
#include "score/StatusDbNode.h"
#include "plat/String.h"

namespace cloudAuth {

// Keeps "Dlg/Authentication" of the core's information tree at the
// Authentication setting's chains in their text form.
class SModuleCloudAuth : public score::SModule {
 public:
  explicit SModuleCloudAuth(score::SModuleMgr* core);
  // Withdraws its node.
  ~SModuleCloudAuth() override;

  void updateStatus(score::SModuleMgr* core) override;

 private:
  score::StatusDbOwner info_;
  plat::String shown_;
};

}  // namespace cloudAuth
