/*
 * Joins the X11 agent's desktop, server, display mode and monitor selection objects and passes
 * calls between them. The server's proxy owns the IPC channel that the others share, and the
 * desktop and display mode objects get a pointer back to this one.
 */
#include "AgentAppX11.h"

#include "agent/AgentMsgNames.h"
#include "agent/AgentProtocol.h"

namespace agentx11 {

// The channel comes from server_, so server_ must be declared before displayMode_ and
// monitorSelect_.
AgentAppX11::AgentAppX11(tx::TXDisplayManager& dm, io::IoPtr io)
    : desktop_(dm, this),
      server_(&dm, &desktop_, std::move(io)),
      displayMode_(&server_.proxy().channel(), dm.display(), dm.root(), this),
      monitorSelect_(&server_.proxy().channel(), &desktop_) {
  io::MsgIpc& channel = server_.proxy().channel();
  shmPerm_.setIpc(&channel);
  channel.addReader(agent::kAgentSetXServerOwner, &shmPerm_);
  // The X server's owner also owns the session's cookie file: evidence of
  // the desktop user that no client can write.
  shmPerm_.setOwnerListener([this](uid_t uid) {
    // The monitor can be null, and the uid is then dropped.
    if (tx::DesktopUidMonitor* monitor = server_.uidMonitor()) monitor->setAuthOwner(int(uid));
  });
}

AgentAppX11::~AgentAppX11() = default;

void AgentAppX11::monitorsUpdated(const std::vector<rfb::MonitorInfo>& monitors,
                                  const char* parameterText, const char* monitorName) {
  monitorSelect_.monitorsUpdated(monitors, parameterText, monitorName);
}

void AgentAppX11::displayModeUnchanged() {
  desktop_.resendPixelBuffer();
}

void AgentAppX11::clientCutText(uint32_t length, const char* text) {
  // Without a clipboard object the text is ignored.
  if (SClipboardX11* clipboard = server_.clipboard()) clipboard->setText(length, text);
}

void AgentAppX11::captureBroken(bool broken) {
  server_.proxy().send(agent::AgentCaptureBroken{broken}, true);
}

const struct ipc_perm* AgentAppX11::getShmPerm() {
  return shmPerm_.getShmPerm();
}

}  // namespace agentx11
