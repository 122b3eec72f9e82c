#include "agent/initAgent.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "io/Io.h"
#include "loc/Localize.h"
#include "os/LaunchedProcessPipe.h"
#include "plat/Configuration.h"
#include "plat/String.h"
#include "plat/XmlParamFilter.h"
#include "plat/ipc/LogDestIpc.h"
#include "plat/svc/XmlConfig.h"
#include "product/init.h"

namespace agent {

namespace {

// The server keeps "ppmm" to itself: its agents never see it.
class NoPpmm : public plat::XmlParamFilter {
 public:
  bool accept(const char* name, const char*, bool) override {
    return strcasecmp(name, "ppmm") != 0;
  }
};

}  // namespace

io::IoPtr initAgent(int argc, char** argv, bool* service) {
  product::initIdentity(argv[0], nullptr, nullptr);
  product::initDirectories();
  product::initTranslationDirs();
  product::initVersionInfo(nullptr);

  const char* mode = argc > 1 ? argv[1] : nullptr;
  if (!mode ||
      (strcmp(mode, "service") != 0 && strcmp(mode, "user") != 0 && strcmp(mode, "virtual") != 0)) {
    fprintf(stderr, "%s\n", LOC_TEXT("plat_this_program_not_directly"));
    exit(1);
  }
  if (service) *service = strcmp(mode, "service") == 0;

  if (argc > 2 && strcmp(argv[2], "-paramsxml") == 0) {
    NoPpmm filter;
    plat::String xml =
        plat::XmlConfig::write(*plat::Configuration::global(), false, false, &filter);
    fputs(xml.str(), stdout);
    fflush(stdout);
    exit(0);
  }

  // The destination must exist before the Log text naming it is applied.
  plat::LogDestIpc::instance();
  product::initDefaults("*:ipc:200", nullptr, nullptr, false);

  char** cursor = argv + 2;
  io::IoPtr io = os::connectLaunchPipe(cursor, 0);
  const int rest = int(argv + argc - cursor);
  plat::Configuration::global()->parseCommandLine(rest, cursor, nullptr);
  return io;
}

}  // namespace agent
