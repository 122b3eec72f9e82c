#pragma once

// The Duo feature's module of one server core: while a configured flow
// uses "Duo", the status event "DuoErr" says when DuoCredentials cannot
// work.

#include "score/SModule.h"
#include "score/StatusDbNode.h"

namespace intText {

class SModuleDuoAuth : public score::SModule {
 public:
  explicit SModuleDuoAuth(score::SModuleMgr* core);
  // Clears the event.
  ~SModuleDuoAuth() override;

  void updateStatus(score::SModuleMgr* core) override;

  static constexpr const char* kEventName = "DuoErr";

 private:
  score::StatusDbOwner events_;
};

}  // namespace intText
