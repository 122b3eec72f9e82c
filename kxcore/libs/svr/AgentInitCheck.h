#pragma once

// Checks that a freshly started agent speaks this version of the agent
// protocol before the desktop proxy gets its connection: the agent's first
// message must be "init" with the protocol value, within a few seconds.

#include "agent/AgentProtocol.h"
#include "io/IoAcceptor.h"
#include "io/MsgIpc.h"
#include "plat/Timer.h"

namespace svr {

class AgentInitCheckCallback {
 public:
  virtual ~AgentInitCheckCallback();
  // The agent sent the wrong value, nothing in time, or went away.
  virtual void initCheckFailed() = 0;
};

class AgentInitCheck : public io::IoAcceptor,
                       private io::MsgIpc::Reader,
                       private io::MsgIpc::Callback,
                       private plat::Timer::Callback {
 public:
  static constexpr int kResponseMs = 5000;

  // callback: not owned; outlives this.
  explicit AgentInitCheck(AgentInitCheckCallback* callback);
  ~AgentInitCheck() override;

  // Receives the connections that passed, with what followed "init" still
  // unread; not owned; may be null (a passing agent is then dropped).
  void setAcceptor(io::IoAcceptor* acceptor) { acceptor_ = acceptor; }
  // Starts checking the agent on the other end of io.
  void ioAccept(io::IoPtr io) override;
  // Drops the connection being checked without telling the callback.
  void cancel();
  bool checking() const { return ipc_.isAttached(); }

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;
  void closed(io::MsgIpc* ipc) override;
  bool handleTimeout(plat::Timer* timer) override;

  AgentInitCheckCallback* callback_;    // not owned
  io::IoAcceptor* acceptor_ = nullptr;  // not owned
  io::MsgIpc ipc_;
  agent::AgentMsgReader reader_;
  plat::Timer timer_;
};

}  // namespace svr
