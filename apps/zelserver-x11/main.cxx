// zelserver-x11: shares an existing desktop. The capture agent owns the
// display; this program serves it to viewers through the agent's channel.
// The first argument picks the mode: "-service" follows the console,
// "-virtual" serves a virtual display, anything else the caller's own
// desktop (user mode).

#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "http/HttpHelpers.h"
#include "kxutil/Fonts.h"
#include "os/AppInfo.h"
#include "hosted/builtInCloudConfig.h"
#include "os/AppLoop.h"
#include "os/LogDestSyslog.h"
#include "os/ProgramPaths.h"
#include "os/SignalHandler.h"
#include "os/SignalHandlerApp.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogDestFile.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "product/init.h"
#include "score/Mode.h"
#include "score/ZelServerCore.h"
#include "smisc/ServerApp.h"
#include "ssl/builtInCaCerts.h"
#include "svr/UserAgentSource.h"
#include "svr/svrMessages.h"
#include "vorSvr/VorSvrManager.h"

namespace {

plat::LogSrc vlog("main");

struct Mode {
  const char* argument;  // the first argument that selects it, or null
  int mode;
  const char* appName;
  const char* logDefault;
};

const Mode kUserMode = {nullptr, score::kModeUser, "zelserver-x11", "*:file:30"};
const Mode kModes[] = {
    {"-service", score::kModeService, "zelserver-x11", "*:syslog:10,*:file:30"},
    {"-virtual", score::kModeVirtual, "zelserver-x11-virtual", "*:stderr:10"},
};

// The server library's texts name the program.
const int kServerTexts = svr::registerMessages();

plat::StringParameter displayParam(
    "display",
    "The X display and optionally screen number to remote to connected users, for example :1.0, "
    "or empty to remote the value of the DISPLAY environment variable.",
    "");
plat::IntParameter textSizeFactor("TextSizeFactor",
                                  "Factor for text size on this system, normal being 100", 100,
                                  false, nullptr, 1, 1000);

// Once per process and never destroyed: parameters it listens to may go
// before it at exit.
os::LogDestSyslog* syslogDest = nullptr;

int displayNumberOfEnv() {
  const char* display = getenv("DISPLAY");
  if (!display) return 0;
  std::string host;
  int number = 0, screen = 0;
  score::ZelServerCore::parseDisplay(display, host, number, screen);
  return number;
}

// Replaces this process with the UI program beside it.
[[noreturn]] void execServiceUi() {
  plat::String ui = os::findProgram("zelserverui", false, false);
  const char* path = ui.isNull() ? "zelserverui" : ui.str();
  if (!ui.isNull()) {
    const char* args[] = {path, "-serviceui", nullptr};
    execv(path, const_cast<char* const*>(args));
  }
  throw plat::SystemExceptionFmt("Could not exec %s", ui.isNull() ? ENOENT : errno, path);
}

}  // namespace

int main(int argc, char** argv) {
  // Updates are encoded on worker threads, each with a malloc arena of its
  // own, where glibc's sliding mmap threshold keeps every large buffer
  // freed after an update: some MB per thread for good. A fixed threshold
  // maps such buffers on their own and returns them when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  try {
    const Mode* mode = &kUserMode;
    int first = 1;
    for (const Mode& m : kModes) {
      if (argc > 1 && strcmp(argv[1], m.argument) == 0) {
        mode = &m;
        first = 2;
      }
    }
    const int displayNumber = mode->mode == score::kModeVirtual ? displayNumberOfEnv() : 0;
    os::openSyslog(mode->appName, geteuid());
    ssl::registerBuiltInCaCerts();
    hosted::registerBuiltInCloudConfig();
    kxutil::registerBuiltInFonts();
    product::versionText.assign(ZEL_VERSION);
    product::buildVersion.assign(ZEL_BUILD_VERSION);
    svr::setUserAgentSource(http::userAgent);
    (void)kServerTexts;
    score::setMode(mode->mode);
    product::init(argv[0], mode->appName, "svr_server_app_name_r", mode->logDefault, false, true);
    // Made after start-up's own, so that log settings naming "syslog" find
    // this one.
    if (!syslogDest) syslogDest = new os::LogDestSyslog(mode->appName, false);

    if (first < argc && strcasecmp(argv[first], "-serviceui") == 0) execServiceUi();

    score::ZelServerCore::desktopParam().setParam("$HOSTNAME$DPY", plat::kPriorityDefault);

    os::AppLoop loop;
    os::SignalHandlerApp onSignal(&vlog);
    os::SignalHandler::instance().addCallback(SIGINT, &onSignal, true);
    os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, true);

    auto manager = std::make_unique<vorSvr::VorSvrManager>(displayNumber, 0);
    manager->processCommandLine(argv + first);
    if (*displayParam.getValueStr().str()) setenv("DISPLAY", displayParam.getValueStr().str(), 1);

    plat::LogDestFileMgr::instance(os::getAppName(false), true);
    syslogDest->enabled = true;
    if (mode->mode == score::kModeVirtual) {
      if (plat::ConfigParameter* log = plat::Configuration::global()->findParam("Log", false))
        log->setParam("*:stderr:30", plat::kPriorityDefault);
    }
    plat::applyLogParam();
    plat::finishLogSetup();
    manager->serverStarted();

    int status = 0;
    {
      smisc::ServerApp app;
      status = loop.run();
    }
    manager.reset();
    os::SignalHandler::instance().addCallback(SIGINT, &onSignal, false);
    os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, false);
    if (score::ZelServerCore::stoppedForFailure()) {
      // User mode logs to its file alone: the terminal is told where to look.
      if (mode->mode == score::kModeUser) {
        const std::string file =
            plat::LogDestFileMgr::instance(os::getAppName(false), false).dest().getFileName();
        fprintf(stderr, "%s: stopped for a failure; its log %s says why\n", os::getAppName(false),
                file.c_str());
      }
      return 1;
    }
    return status;
  } catch (plat::Exception& e) {
    plat::reportFailure(vlog, e.message());
    return 1;
  }
}
