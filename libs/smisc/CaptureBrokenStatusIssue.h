#pragma once

#include "agent/AgentProtocol.h"
#include "io/MsgIpc.h"
#include "score/StatusDb.h"

namespace score {
class ZelServerCore;
}

namespace smisc {

// Shows in the server core's status that the agent cannot capture the
// desktop reliably, while the agent says so ("captureBroken"). The issue
// is the node "Issues/CaptureBroken" of the core's "Info" tree: its text is
// the title, its data the description, the solution, the level and a link
// to the setting that mends it.
class CaptureBrokenStatusIssue : public io::MsgIpc::Reader {
 public:
  static constexpr const char* kPath = "Issues/CaptureBroken";

  // core: not owned; outlives this. channel: the agent's, not owned, may
  // be null.
  CaptureBrokenStatusIssue(score::ZelServerCore& core, io::MsgIpc* channel);
  ~CaptureBrokenStatusIssue() override;

  void set(bool broken);
  bool raised() const;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void attached(io::MsgIpc* ipc) override;
  void clear();

  score::ZelServerCore& core_;
  score::StatusDbOwner owner_;
  agent::AgentMsgReader reader_;
};

}  // namespace smisc
