#include "smisc/SFeatureInstanceControl.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>

#include "loc/Locale.h"
#include "loc/Localize.h"
#include "os/RuntimeDir.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/textUtils.h"
#include "score/Mode.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

const int kRegistered = registerMessages();

bool gShowStatus = false;
bool gNewInstance = false;

}  // namespace

void setShowStatusFlag(bool on) {
  gShowStatus = on;
}

bool showStatusFlag() {
  return gShowStatus;
}

bool newInstanceFlag() {
  return gNewInstance;
}

SFeatureInstanceControl::SFeatureInstanceControl(score::SFeatureManager* manager)
    : score::SFeature("InstanceControl", manager) {
  (void)kRegistered;
}

bool SFeatureInstanceControl::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-newinstance") != 0) return false;
  gNewInstance = true;
  return true;
}

void SFeatureInstanceControl::printOptionUsage(FILE* out, bool) {
  if (score::getMode() == score::kModeVirtual) return;
  plat::DString line(plat::kFmt, "  -newinstance            %s",
                     loc::translate("smisc_instancecontrol_usage"));
  plat::wrapText(line, 79, 26);
  fprintf(out, "%s\n", line.str());
}

bool SFeatureInstanceControl::probe() {
  if (gNewInstance || score::getMode() != score::kModeUser) return false;
  plat::String path;
  try {
    path = ctrlCommsPath(false, nullptr, 0, 0);
  } catch (plat::Exception&) {
    return false;
  }
  std::unique_ptr<CtrlCommsClientHelper> client;
  try {
    client = std::make_unique<CtrlCommsClientHelper>(path.str(), geteuid());
  } catch (plat::Exception&) {
    return false;
  }
  if (gShowStatus) {
    try {
      sendShowStatusDialog(client->channel());
    } catch (plat::Exception&) {
    }
  }
  return true;
}

void SFeatureInstanceControl::serverStarting() {
  if (!probe()) return;
  plat::DString text(loc::translate("smisc_instancecontrol_existing_found"));
  loc::formatHelpText(text, 80, 0);
  fprintf(stdout, "%s\n", text.str());
  fflush(stdout);
  std::exit(5);
}

namespace {

class BadCmdLineArg : public plat::Exception {
 public:
  BadCmdLineArg(const char* a, const char* b) noexcept
      : plat::Exception(plat::kFmt, "%s  %s", a, b) {
    setType("BadCmdLineArg");
  }
};

}  // namespace

FeatureServiceMode::FeatureServiceMode(score::SFeatureManager* manager)
    : score::SFeature("ServiceMode", manager) {}

void FeatureServiceMode::serverStarting() {
  if (score::getMode() != score::kModeService) return;
  if (geteuid() != 0 || getuid() != 0)
    throw BadCmdLineArg(loc::translate("smisc_service_not_directly"),
                        loc::translate("plat_run_with_help"));
  // The control and connection-transfer sockets live there: a folder that
  // another account made first, or may still change, ends the start.
  plat::String dir = os::getRuntimeDir("zelservice");
  os::makeServiceRuntimeDir(dir.str());
}

}  // namespace smisc
