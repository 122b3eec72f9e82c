/*
 * Ties the clipboard and the uid watch to the server proxy. Clipboard text and uid changes go out
 * through proxy_, while the start of the desktop and the loss of the server come in as callbacks.
 */
#include "AgentServerX11.h"

#include <unistd.h>

#include "agent/AgentProtocol.h"
#include "os/AppLoop.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"

namespace agentx11 {

namespace {

plat::LogSrc vlog("AgentServerX11");

}  // namespace

AgentServerX11::AgentServerX11(tx::TXDisplayManager* dm, agent::SDesktop* desktop, io::IoPtr io)
    : clipboard_(dm ? std::make_unique<SClipboardX11>(*dm, this,
                                                      SClipboardX11::pollParam().getTypedValue())
                    : nullptr),
      proxy_(desktop, this) {
  proxy_.ioAccept(std::move(io));
  // Only root needs telling whose desktop it is: a user's agent serves
  // that user's own.
  if (dm && getuid() == 0) uidMonitor_ = std::make_unique<tx::DesktopUidMonitor>(*dm, this);
}

AgentServerX11::~AgentServerX11() = default;

void AgentServerX11::desktopStarted(bool started) {
  if (!clipboard_) return;
  // Both conditions must hold to enable it; a stopped desktop disables it whatever the parameter
  // says.
  clipboard_->enable(started && SClipboardX11::enableClipboardParam().getTypedValue());
}

void AgentServerX11::serverDisconnected() {
  vlog.status("Quitting on server disconnect");
  os::AppLoop* loop = os::AppLoop::instance();
  // Without a running loop the disconnect is only logged.
  if (loop && loop->isRunning()) os::AppLoop::exit(0);
}

void AgentServerX11::clipboardChanged(uint32_t length, const char* text) {
  proxy_.serverCutText(length, text);
}

void AgentServerX11::desktopUidChanged(int uid) {
  // uidMonitor_ is still null while the monitor's own constructor runs; a report made from there
  // would go out with an empty xauthority.
  proxy_.send(agent::AgentDesktopUidChanged{uid, uidMonitor_ && uidMonitor_->xauthority()
                                                     ? *uidMonitor_->xauthority()
                                                     : std::string()},
              true);
}

}  // namespace agentx11
