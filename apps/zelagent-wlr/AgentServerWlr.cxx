/*
 * Joins the compositor side to the server side: clipboard text, user changes and the loss of the
 * compositor arrive here as callbacks and go out through the server proxy.
 */
#include "AgentServerWlr.h"

#include "agent/AgentProtocol.h"
#include "os/AppLoop.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace wlr {

namespace {

plat::LogSrc vlog("AgentServerWlr");

}  // namespace

AgentServerWlr::AgentServerWlr(io::FdManager& manager, io::IoPtr io, bool service)
    : connection_(manager, this, this),
      desktop_(connection_),
      server_(&desktop_, std::move(io)),
      uidMonitor_(service ? std::make_unique<DesktopUidMonitorWayland>(this) : nullptr) {}

AgentServerWlr::~AgentServerWlr() = default;

void AgentServerWlr::clipboardText(const char* text, int length) {
  // Cast to uint32_t, a length of -1 would become 4294967295; zero is passed on as an empty text.
  if (length < 0) return;
  server_.proxy().serverCutText(uint32_t(length), text);
}

void AgentServerWlr::desktopUidChanged(int uid) {
  vlog.status("User id: %d", uid);
  // A plat::Exception from the send ends here, so it does not unwind into the monitor's timer
  // callback.
  try {
    agent::sendAgentMsg(server_.proxy().channel(),
                        agent::AgentDesktopUidChanged{uid, std::string()}, true);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
  }
}

void AgentServerWlr::compositorLost(const char* why) {
  vlog.error("%s", why);
  // The server has to hear the reason before the loop is told to end.
  server_.proxy().desktopFailure(plat::Exception(why));
  os::AppLoop* loop = os::AppLoop::instance();
  if (loop && loop->isRunning()) os::AppLoop::exit(1);
}

}  // namespace wlr
