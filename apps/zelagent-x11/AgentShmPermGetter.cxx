/*
 * Keeps the owner last named by the server as an ipc_perm record, uid -1 meaning none yet.
 */
#include "AgentShmPermGetter.h"

#include <string.h>

#include <variant>

#include "plat/Exception.h"

namespace agentx11 {

AgentShmPermGetter::AgentShmPermGetter() {
  memset(&perm_, 0, sizeof(perm_));
  perm_.uid = uid_t(-1);
  perm_.gid = gid_t(-1);
  perm_.mode = 0600;
}

const struct ipc_perm* AgentShmPermGetter::getShmPerm() const {
  // Points at the member itself, so a later message changes the record a caller still holds.
  return perm_.uid == uid_t(-1) ? nullptr : &perm_;
}

bool AgentShmPermGetter::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::ToAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  const agent::AgentSetXServerOwner* owner = std::get_if<agent::AgentSetXServerOwner>(&msg);
  if (!owner) throw plat::Exception(plat::kFmt, "Unexpected agent message '%s'", name);
  perm_.uid = uid_t(owner->uid);
  perm_.gid = gid_t(owner->gid);
  // Told last, so that a listener calling getShmPerm() gets the new uid and gid.
  if (listener_) listener_(perm_.uid);
  return true;
}

}  // namespace agentx11
