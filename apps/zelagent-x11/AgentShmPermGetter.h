#pragma once

// The owner the server wants the agent's System V segments to have, so that
// the X server of another user may attach them: "SetXServerOwner" gives the
// uid and gid; until it arrives there is no record and segments keep the
// agent's own owner.

#include <sys/ipc.h>

#include <functional>

#include "agent/AgentProtocol.h"
#include "io/MsgIpc.h"

namespace agentx11 {

class AgentShmPermGetter : public io::MsgIpc::Reader {
 public:
  AgentShmPermGetter();

  // Owner, group and mode 0600 for new segments, or null.
  const struct ipc_perm* getShmPerm() const;

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  // Called with the owner's uid as it arrives.
  void setOwnerListener(std::function<void(uid_t)> listener) { listener_ = std::move(listener); }

 private:
  std::function<void(uid_t)> listener_;
  agent::AgentMsgReader reader_;
  struct ipc_perm perm_;
};

}  // namespace agentx11
