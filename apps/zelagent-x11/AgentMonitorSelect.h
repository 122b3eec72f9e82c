#pragma once

// Monitor selection in the agent: the desktop's side (choose a monitor,
// report the list) and its carrier over the agent channel, "setMonitor" in
// and "monitorsUpdated" out.

#include <vector>

#include "agent/AgentProtocol.h"
#include "io/MsgIpc.h"
#include "rfb/MonitorInfo.h"

namespace agentx11 {

// What the desktop offers: choose the monitor to capture (null: none).
class MonitorSelectCallback {
 public:
  virtual void setMonitor(const char* name) = 0;

 protected:
  ~MonitorSelectCallback() = default;
};

// What the desktop tells: the monitor list, the Monitor parameter's text
// when it chose the area, and the monitor in use (each may be null).
class MonitorSelectResponse {
 public:
  virtual void monitorsUpdated(const std::vector<rfb::MonitorInfo>& monitors,
                               const char* parameterText, const char* monitorName) = 0;

 protected:
  ~MonitorSelectResponse() = default;
};

class AgentMonitorSelect : private io::MsgIpc::Reader, public MonitorSelectResponse {
 public:
  // channel, desktop: not owned, outlive this.
  AgentMonitorSelect(io::MsgIpc* channel, MonitorSelectCallback* desktop);
  ~AgentMonitorSelect() override;
  AgentMonitorSelect(const AgentMonitorSelect&) = delete;
  AgentMonitorSelect& operator=(const AgentMonitorSelect&) = delete;

  void monitorsUpdated(const std::vector<rfb::MonitorInfo>& monitors, const char* parameterText,
                       const char* monitorName) override;

 private:
  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) override;

  agent::AgentMsgReader reader_;
  MonitorSelectCallback* desktop_;  // not owned
};

}  // namespace agentx11
