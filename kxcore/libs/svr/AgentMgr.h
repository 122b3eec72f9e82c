#pragma once

// Keeps one capture agent running for the server: starts the agent program,
// checks the version it speaks, hands its connection to the desktop proxy
// and starts it again when it fails or ends. The proxy registers itself and
// reports when the agent becomes ready and when its connection closes.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "io/IoAcceptor.h"

namespace io {
class MsgIpc;
}

namespace svr {

// Told when the agent becomes ready or not ready (the server application).
class AgentMgrCallback {
 public:
  virtual ~AgentMgrCallback();
  virtual void agentReady(bool ready) = 0;
};

class AgentMgr {
 public:
  // What the manager needs of the desktop proxy: it takes the connections
  // that passed the version check (ioAccept), drops its agent on request,
  // and carries the messages the manager itself sends to the agent.
  class Proxy : public io::IoAcceptor {
   public:
    // Closes the agent's channel without the closed notification, if one is
    // attached, and tells the manager agentReady(false).
    virtual void disconnect() = 0;
    // The channel to the agent; messages need it attached.
    virtual io::MsgIpc& agentIpc() = 0;
  };

  // callback: not owned; may be null; outlives the manager.
  explicit AgentMgr(AgentMgrCallback* callback) : callback_(callback) {}
  virtual ~AgentMgr();
  AgentMgr(const AgentMgr&) = delete;
  AgentMgr& operator=(const AgentMgr&) = delete;

  // proxy: not owned; the proxy registers on construction and passes null
  // on destruction.
  virtual void setProxy(Proxy* proxy) { proxy_ = proxy; }
  Proxy* proxy() const { return proxy_; }

  // Starts keeping the agent running (once; a second start does nothing).
  virtual void start(bool now) = 0;
  // Stops the agent and stops restarting it.
  virtual void stop() = 0;
  // From the proxy: the agent became ready or not ready.
  virtual void agentReady(bool ready);
  // From the proxy: the agent's connection closed after the version check.
  virtual void agentClosed() = 0;
  // The environment of the desktop session for programs the server starts
  // there; empty unless the manager follows a console session.
  virtual void sessionEnv(std::map<std::string, std::string>& env) { (void)env; }

  // The agent program's path first, then its arguments (the mode word).
  void setProgramArgs(std::vector<std::string> args) { programArgs_ = std::move(args); }
  const std::vector<std::string>& programArgs() const { return programArgs_; }
  // Appends to the program arguments.
  virtual void addAgentArgs(const std::vector<std::string>& args);

 protected:
  AgentMgrCallback* callback() const { return callback_; }

 private:
  AgentMgrCallback* callback_;  // not owned
  Proxy* proxy_ = nullptr;      // not owned
  std::vector<std::string> programArgs_;
};

}  // namespace svr
