// zelagent-wlr: the wlroots capture agent that zelserver-x11 starts in the
// desktop user's session, with the agent channel on the command line.

#include <signal.h>
#include <stdlib.h>

#include <memory>

#include "AgentServerWlr.h"
#include "AppLoopWlr.h"
#include "WaylandSession.h"
#include "agent/initAgent.h"
#include "io/FdSelectManager.h"
#include "io/IoPtr.h"
#include "os/AppLoop.h"
#include "os/SignalHandler.h"
#include "os/SignalHandlerApp.h"
#include "plat/Exception.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "product/init.h"

namespace {

plat::LogSrc vlog("zelagent-wlr");

}  // namespace

int main(int argc, char** argv) {
  try {
    product::versionText.assign(ZEL_VERSION);
    product::buildVersion.assign(ZEL_BUILD_VERSION);
    bool service = false;
    io::IoPtr io = agent::initAgent(argc, argv, &service);
    // A user's agent runs in the session it was started from.
    if (service) {
      const wlr::WaylandSession session = wlr::findWaylandSession();
      setenv("XDG_RUNTIME_DIR", session.runtimeDir.c_str(), 1);
      setenv("WAYLAND_DISPLAY", session.display.c_str(), 1);
    }

    auto impl = std::make_unique<wlr::AppLoopWlr>();
    wlr::AppLoopWlr* loopImpl = impl.get();
    os::AppLoop loop(std::move(impl));

    os::SignalHandlerApp onSignal(&vlog);
    os::SignalHandler::instance().addCallback(SIGINT, &onSignal, true);
    os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, true);
    struct SignalsOff {
      os::SignalHandlerApp* handler;
      ~SignalsOff() {
        os::SignalHandler::instance().addCallback(SIGINT, handler, false);
        os::SignalHandler::instance().addCallback(SIGTERM, handler, false);
      }
    } signalsOff{&onSignal};

    wlr::AgentServerWlr agent(io::FdSelectManager::mainInstance(), std::move(io), service);
    loopImpl->setConnection(&agent.connection());
    const int status = loop.run();
    loopImpl->setConnection(nullptr);
    return status;
  } catch (plat::Exception& e) {
    plat::reportFailure(vlog, e.message());
    return 1;
  }
}
