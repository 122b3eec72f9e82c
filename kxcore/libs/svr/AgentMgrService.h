#pragma once

// The agent manager of the service mode: the server runs outside any
// desktop session and follows the console. The X11 agent is started only
// while the console's X server is known, with that session's display and
// authorisation, and again at once when the console's X server changes.

#include <memory>

#include "kxutil/ConsoleDisplay.h"
#include "svr/AgentMgrUser.h"

namespace svr {

class AgentMgrService : public AgentMgrUser, private kxutil::ConsoleDisplay::Callback {
 public:
  enum DisplayType { kUnknownDisplay = 0, kX11Display = 1, kWaylandDisplay = 2 };
  static constexpr int kConsolePollMs = 5000;

  // paths, vtSource: where the console is looked for (the system's own
  // unless a test gives its trees).
  explicit AgentMgrService(
      AgentMgrCallback* callback, DisplayType type = kUnknownDisplay,
      kxutil::ConsoleDisplay::Paths paths = kxutil::ConsoleDisplay::Paths::system(),
      os::VtMonitor::Source vtSource = os::VtMonitor::Source::system());
  ~AgentMgrService() override;

  void start(bool now) override;
  void stop() override;
  void agentReady(bool ready) override;
  // The console session's environment, the display manager's variables
  // included.
  void sessionEnv(std::map<std::string, std::string>& env) override;

  DisplayType displayType() const { return type_; }
  // Made by the first start.
  kxutil::ConsoleDisplay* consoleDisplay() const { return console_.get(); }

 protected:
  void launch() override;

 private:
  void consoleDisplayChanged(bool found) override;
  void decideDisplayType();
  bool haveConsole() const { return console_ && console_->xServerPid() >= 0; }

  DisplayType type_;
  kxutil::ConsoleDisplay::Paths paths_;
  os::VtMonitor::Source vtSource_;
  std::unique_ptr<kxutil::ConsoleDisplay> console_;
  // The agent's copy of the X authorisation file, as its descriptor 3.
  static constexpr int kAuthChildFd = 3;
  int authCopy_ = -1;
};

}  // namespace svr
