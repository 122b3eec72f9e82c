#pragma once

// The part of the agent managers that starts the agent, has it checked and
// starts it again a while after it failed or ended.

#include "plat/Timer.h"
#include "svr/AgentInitCheck.h"
#include "svr/AgentMgr.h"

namespace svr {

class AgentMgrLauncher : public AgentMgr,
                         protected plat::Timer::Callback,
                         protected AgentInitCheckCallback {
 public:
  static constexpr int kRestartMs = 5000;

  explicit AgentMgrLauncher(AgentMgrCallback* callback);
  ~AgentMgrLauncher() override;

  void setProxy(Proxy* proxy) override;
  // Launches once; the flag is the caller's wish to start at once, which
  // every start does.
  void start(bool now) override;
  void stop() override;
  void agentClosed() override;

  bool running() const { return running_; }
  bool restartPending() const { return restartTimer_.isRunning(); }

 protected:
  // Starts the agent program and gives its connection to the init check;
  // raises what starting raises.
  virtual void launch() = 0;
  // Stops waiting to restart and drops the agent, checked or connected.
  virtual void stopAgent();
  // Drops the agent and starts it again after ms (when running).
  void restartAfter(int ms);

  bool handleTimeout(plat::Timer* timer) override;
  void initCheckFailed() override;

  AgentInitCheck& initCheck() { return initCheck_; }
  void setRunning(bool running) { running_ = running; }

 private:
  plat::Timer restartTimer_;
  AgentInitCheck initCheck_;
  bool running_ = false;
};

}  // namespace svr
