// zelagent-x11: the X11 capture agent that zelserver-x11 starts in the
// desktop user's session, with the agent channel on the command line.

#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>

#include "AgentAppX11.h"
#include "AppLoopX11.h"
#include "SClipboardX11.h"
#include "agent/SServerAgent.h"
#include "agent/initAgent.h"
#include "os/AppLoop.h"
#include "os/SignalHandler.h"
#include "os/SignalHandlerApp.h"
#include "plat/Exception.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "product/init.h"

namespace {

plat::LogSrc vlog("zelagent-x11");

agent::SServerAgent* gProxy = nullptr;

// The X server went away. The agent ends as Xlib's own handler would end
// it, but first tells its server why, so that the viewers see the failure
// instead of the last picture.
int xConnectionLost(Display* dpy) {
  if (gProxy) {
    gProxy->desktopFailure(
        plat::Exception(plat::kFmt, "lost the connection to X display \"%s\"", DisplayString(dpy)));
  }
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    product::versionText.assign(ZEL_VERSION);
    product::buildVersion.assign(ZEL_BUILD_VERSION);
    // The clipboard's parameters are made on first use: they must exist
    // before the command line and -paramsxml see the configuration.
    agentx11::SClipboardX11::enableClipboardParam();
    agentx11::SClipboardX11::sendPrimaryParam();
    agentx11::SClipboardX11::pollParam();
    bool service = false;
    io::IoPtr io = agent::initAgent(argc, argv, &service);

    auto impl = std::make_unique<ui::AppLoopImpl>();
    tx::TXDisplayManager& dm = impl->displayManager();
    os::AppLoop loop(std::move(impl));

    os::SignalHandlerApp onSignal(&vlog);
    os::SignalHandler::instance().addCallback(SIGINT, &onSignal, true);
    os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, true);

    agentx11::AgentAppX11 app(dm, std::move(io));
    gProxy = &app.server().proxy();
    XSetIOErrorHandler(xConnectionLost);
    const int status = loop.run();
    XSetIOErrorHandler(nullptr);
    gProxy = nullptr;
    os::SignalHandler::instance().addCallback(SIGINT, &onSignal, false);
    os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, false);
    return status;
  } catch (plat::Exception& e) {
    plat::reportFailure(vlog, e.message());
    return 1;
  }
}
