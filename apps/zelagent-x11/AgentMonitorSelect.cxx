/*
 * Carries monitor selection between the desktop and the agent channel. A request read in
 * processMsg reaches the desktop as a name or null, and the desktop's list goes out through
 * monitorsUpdated, where a plat::Exception from the send is logged and goes no further.
 */
#include "AgentMonitorSelect.h"

#include <variant>

#include "agent/AgentMsgNames.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace agentx11 {

namespace {

plat::LogSrc vlog("AgentMonitorSelect");

}  // namespace

AgentMonitorSelect::AgentMonitorSelect(io::MsgIpc* channel, MonitorSelectCallback* desktop)
    : desktop_(desktop) {
  setIpc(channel);
  channel->addReader(agent::kAgentSetMonitor, this);
}

AgentMonitorSelect::~AgentMonitorSelect() {
  if (ipc) ipc->removeReader(this);
  setIpc(nullptr);
}

void AgentMonitorSelect::monitorsUpdated(const std::vector<rfb::MonitorInfo>& monitors,
                                         const char* parameterText, const char* monitorName) {
  if (!ipc) return;
  agent::AgentMonitorsUpdated m;
  // The wire form counts in one byte.
  m.monitors.assign(monitors.begin(), monitors.begin() + std::min<size_t>(monitors.size(), 255));
  // Null goes out as an empty string, so the wire does not tell the two apart.
  m.setting = parameterText ? parameterText : "";
  m.current = monitorName ? monitorName : "";
  try {
    agent::sendAgentMsg(*ipc, m, true);
  } catch (plat::Exception& e) {
    vlog.status("monitorsUpdated: %s", e.message());
  }
}

bool AgentMonitorSelect::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::ToAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  // An empty name on the wire asks for no monitor, which setMonitor expects as null.
  if (const auto* m = std::get_if<agent::AgentSetMonitor>(&msg))
    desktop_->setMonitor(m->name.empty() ? nullptr : m->name.c_str());
  return true;
}

}  // namespace agentx11
