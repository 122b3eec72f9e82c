#include "AgentShmPermGetter.h"

#include <gtest/gtest.h>

#include "agent/AgentMsgNames.h"
#include "agent/AgentProtocol.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"

namespace {

// The owner the server names arrives over a real channel; until then new
// segments keep the agent's own owner.
TEST(AgentShmPermGetter, TakesTheOwnerTheServerNames) {
  io::FdSelectManager loop(true);
  int fds[2];
  os::makeSocketPair(fds);
  io::MsgIpc server(nullptr, "Agent");
  io::MsgIpc agent(nullptr, "Server");
  server.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
  agent.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
  agentx11::AgentShmPermGetter perm;
  perm.setIpc(&agent);
  agent.addReader(agent::kAgentSetXServerOwner, &perm);
  EXPECT_EQ(perm.getShmPerm(), nullptr);

  agent::sendAgentMsg(server, agent::AgentSetXServerOwner{1234, 4321}, true);
  for (int i = 0; i < 200 && !perm.getShmPerm(); i++)
    loop.processEvents(5);
  const struct ipc_perm* p = perm.getShmPerm();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->uid, 1234u);
  EXPECT_EQ(p->gid, 4321u);
  EXPECT_EQ(p->mode, 0600u);
  EXPECT_EQ(p->cuid, 0u);
}

}  // namespace
