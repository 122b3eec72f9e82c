/*
 * Hands the server connection to the agent protocol proxy, and ends the application loop when the
 * server disconnects.
 */
#include "AgentServerWayland.h"

#include "os/AppLoop.h"
#include "plat/LogSrc.h"

namespace wlr {

namespace {

plat::LogSrc vlog("AgentServerWayland");

}  // namespace

AgentServerWayland::AgentServerWayland(agent::SDesktop* desktop, io::IoPtr io)
    : proxy_(desktop, this) {
  proxy_.ioAccept(std::move(io));
}

AgentServerWayland::~AgentServerWayland() = default;

void AgentServerWayland::desktopStarted(bool started) {
  vlog.debug("desktop %s", started ? "started" : "stopped");
}

void AgentServerWayland::serverDisconnected() {
  vlog.status("Quitting on server disconnect");
  os::AppLoop* loop = os::AppLoop::instance();
  // With no loop running there is nothing to end, so a disconnect at that point is only logged.
  if (loop && loop->isRunning()) os::AppLoop::exit(0);
}

}  // namespace wlr
