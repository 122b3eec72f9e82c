// The display's start-up hook, its server start and shut-down, and its
// usage text.

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "hosted/builtInCloudConfig.h"
#include "http/HttpHelpers.h"
#include "loc/Format.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "os/LogDestSyslog.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogParam.h"
#include "plat/String.h"
#include "plat/utf8.h"
#include "product/init.h"
#include "score/DisplayHooks.h"
#include "score/Mode.h"
#include "score/ServerManager.h"
#include "score/ZelServerCore.h"
#include "svr/UserAgentSource.h"
#include "io/LoopThread.h"
#include "vorSvr/VorSvrManager.h"
#include "xif.h"
#include "xzel/Bridge.h"
#include "xzel/Guarded.h"
#include "xzel/Screens.h"
#include "xzel/dynamicResolution.h"
#include "xzel/xzelTexts.h"

namespace xzel {

void linkParameters();

// The process's feature manager, from start-up to give-up.
score::ServerManager* featureManager = nullptr;

namespace {

// The display text: what follows ':' in the arguments, later the X server's.
plat::String displayText("0");
// Once per process and never destroyed: parameters it listens to may go
// before it at exit.
os::LogDestSyslog* syslogDest = nullptr;

// The display name belongs to the server library's texts; until that library
// is part of the program, the program carries the English text itself.
void addAppName() {
  loc::Localize::addBuiltIn("en", "svr_server_app_name_r", "Kovalt\u00AE Server");
}

int parseWhole(const char* text) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*end || v < 0 || v > 2147483647L) return 0;
  return (int)v;
}

// DISPLAY as inherited: host ignored, "::" allowed, then number.screen.
void parseDisplayEnv(int* number, int* screen) {
  *number = *screen = 0;
  const char* d = getenv("DISPLAY");
  if (!d) return;
  const char* colon = strchr(d, ':');
  if (!colon) return;
  const char* p = colon + 1;
  if (*p == ':') p++;
  plat::String rest(p);
  char* dot = strchr(rest.buf(), '.');
  if (dot) {
    *dot = 0;
    *screen = parseWhole(dot + 1);
  }
  *number = parseWhole(rest.str());
}

void startUp(int argc, char** argv) {
  score::setMode(score::kModeVirtual);
  score::ZelServerCore::desktopParam().setParam("$HOSTNAME:$DISPLAYNUM ($USER)",
                                                plat::kPriorityDefault);
  for (int i = 0; i < argc; i++) {
    if (argv[i] && argv[i][0] == ':') {
      displayText.assign(argv[i] + 1);
      break;
    }
  }
  // The system log is opened once per process: with the display's identity
  // before product start-up would open it with the bare application name.
  plat::DString identity(plat::kFmt, "%s:%s", "Xzel", displayText.str());
  os::openSyslog(identity.str(), geteuid());
  if (strcmp(product::versionText.str(), ZEL_VERSION) != 0)
    product::versionText.assign(ZEL_VERSION);
  if (strcmp(product::buildVersion.str(), ZEL_BUILD_VERSION) != 0)
    product::buildVersion.assign(ZEL_BUILD_VERSION);
  svr::setUserAgentSource(http::userAgent);
  // The cloud's configuration package where none is installed.
  hosted::registerBuiltInCloudConfig();
  addAppName();
  loadTexts();
  linkParameters();
  product::init(argv[0], "Xzel", "svr_server_app_name_r", "*:stderr:10", false, false);
  // Made after start-up's own, so that log settings naming "syslog" find
  // this one; ready from InitOutput on.
  if (!syslogDest) syslogDest = new os::LogDestSyslog(identity.str(), false);
  fdManager();
  score::dynamicResolutionHook = dynamicResolution;
  int number, screen;
  parseDisplayEnv(&number, &screen);
  // Creates every feature and runs their initialisation phases, on the
  // core's thread: their handlers and timers belong to its loop.
  startCore();
  coreLoop().call([&] { featureManager = new vorSvr::VorSvrManager(number, screen); });
}

void printWrapped(const char* format, const char* text, int indent = 0) {
  plat::DString t(text);
  loc::formatHelpText(t, 79, indent);
  fprintf(stderr, format, t.str());
}

struct Option {
  const char* column;
  const char* key;
};

const Option kOptions[] = {
    {"  -screen N WxHxD [XxY]   ", "Xzel_usage_opt_screen"},
    {"  -pixdepths list-of-int  ", "Xzel_usage_opt_pixdepths"},
    {"  -linebias N             ", "Xzel_usage_opt_linebias"},
    {"  -blackpixel N           ", "Xzel_usage_opt_blackpixel"},
    {"  -whitepixel N           ", "Xzel_usage_opt_whitepixel"},
    {"  -geometry WxH           ", "Xzel_usage_opt_geometry"},
    {"  -depth D                ", "Xzel_usage_opt_depth"},
    {"  -pixelformat FMT        ", "Xzel_usage_opt_pixelformat"},
};

void useMsg() {
  fprintf(stderr, "\n%s\n", product::versionLine.str());
  // The release and vendor are the tree's own.
  plat::String release;
  loc::FormatArg vendor(xzel_x_vendorName());
  loc::FormatArg number((int32_t)xzel_x_vendorRelease(), &vendor);
  loc::format(release, LOC_RAW("Xzel_usage_underlying_release"), &number);
  printWrapped("%s\n\n", release.str());
  const char* label = LOC_TEXT("plat_usage_label");
  fprintf(stderr, "%s %s [OPTION...]\n", label, "Xzel");
  fprintf(stderr, "%*s %s [OPTION...] COMMAND\n\n", plat::utf8DisplayWidth(label), "", "Xzel");
  printWrapped("%s\n", LOC_TEXT("Xzel_usage_commands_label"));
  if (featureManager) coreLoop().call([] { featureManager->printCommandUsage(stderr, false); });
  printWrapped("\n%s\n", LOC_TEXT("Xzel_usage_options_label"));
  for (const Option& o : kOptions) {
    plat::DString line(o.column);
    line.append(LOC_TEXT(o.key));
    loc::formatHelpText(line, 79, 26);
    fprintf(stderr, "%s\n", line.str());
  }
  if (featureManager) coreLoop().call([] { featureManager->printOptionUsage(stderr, false); });
  printWrapped("\n%s\n\n", LOC_TEXT("plat_configuration_param_usage"));
  fflush(stderr);
  plat::Configuration::global()->printHelp(false, true, stderr, 79, 14);
  // Advanced ones that a first setup needs all the same.
  fprintf(stderr, "\nAdvanced Parameters used to set up a desktop:\n");
  for (const char* name : {"SecurityTypes", "Password", "AdminPassword", "StartUI", "UseDamage"}) {
    const plat::ConfigParameter* p = plat::Configuration::global()->findParam(name);
    if (!p || !p->isAdvanced()) continue;
    const char* description = p->getDescription();
    plat::DString entry;
    entry.appendf("  %-14s - %s", p->getName(), description ? description : "");
    loc::formatHelpText(entry, 79, 19);
    fprintf(stderr, "%s\n", entry.str());
  }
}

}  // namespace
}  // namespace xzel

extern "C" void xzel_startUp(int argc, char** argv) {
  // Updates are encoded on worker threads, each with a malloc arena of its
  // own, where glibc's sliding mmap threshold keeps the large buffers freed
  // after an update for good (125 MB after ten minutes of 100 viewers). A fixed
  // threshold maps such buffers on their own and returns them when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  xzel::guardedCall([&] { xzel::startUp(argc, argv); },
                    [](const char* what) {
                      fprintf(stderr, "%s\n", what);
                      exit(1);
                    });
}

extern "C" void xzel_useMsg(void) {
  xzel::guardedCall([] { xzel::useMsg(); },
                    [](const char* what) { fprintf(stderr, "%s\n", what); });
}

extern "C" void xzel_setDisplay(const char* display) {
  if (display) xzel::displayText.assign(display);
}

extern "C" int xzel_serverStarting(char* err, size_t errLen) {
  const bool started = xzel::guardedCall(
      [] {
        xzel::ensureScreenDefaults();
        if (xzel::featureManager)
          xzel::coreLoop().call([] { xzel::featureManager->serverStarting(); });
        plat::LogDestFileMgr::instance("Xzel", true);
        if (xzel::syslogDest) xzel::syslogDest->enabled = true;
        plat::applyLogParam();
        plat::finishLogSetup();
        if (xzel::featureManager)
          xzel::coreLoop().call([] { xzel::featureManager->serverStarted(); });
      },
      [&](const char* what) { snprintf(err, errLen, "%s", what); });
  return started ? 0 : -1;
}

extern "C" int xzel_exitStatus(void) {
  return score::ZelServerCore::stoppedForFailure() ? 1 : 0;
}

extern "C" void xzel_shutDown(void) {
  try {
    if (!xzel::coreLoop().onLoopThread())
      xzel::coreLoop().call([] {
        delete xzel::featureManager;
        xzel::featureManager = nullptr;
      });
  } catch (...) {
  }
  xzel::stopCore();
}
