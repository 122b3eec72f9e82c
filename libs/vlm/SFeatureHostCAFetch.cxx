#include "vlm/SFeatureHostCAFetch.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "score/Mode.h"
#include "score/ServiceArgs.h"
#include "vlm/VlmParams.h"
#include "vlm/vlmMessages.h"

namespace vlm {

namespace {

plat::LogSrc vlog("SFeatureHostCAFetch");

const int kTexts = registerMessages();

class BadCmdLineArg : public plat::Exception {
 public:
  BadCmdLineArg(const char* a, const char* b) noexcept
      : plat::Exception(plat::kFmt, "%s  %s", a, b) {
    setType("BadCmdLineArg");
  }
};

}  // namespace

SFeatureHostCAFetch::SFeatureHostCAFetch(score::SFeatureManager* manager)
    : score::SFeature("HostCAFetch", manager) {
  (void)kTexts;
}

SFeatureHostCAFetch::~SFeatureHostCAFetch() = default;

bool SFeatureHostCAFetch::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-fetchhostca") != 0) return false;
  // The command's own log, beside the server's.
  plat::Configuration* config = plat::Configuration::global();
  plat::DString file(plat::kFmt, "%s-fetchhostca.log", os::getAppName());
  if (plat::ConfigParameter* p = config->findParam("LogFile", false))
    p->setParam(file.str(), plat::kPriorityPreference);
  if (plat::ConfigParameter* p = config->findParam("Log", false))
    p->setParam("*:file:100", plat::kPriorityPreference);
  plat::LogDestFileMgr::instance(os::getAppName(), true).apply(true);
  plat::applyLogParam();
  vlog.status("Processing fetchhostca args");

  const char* command = *cursor;
  if (!score::acceptServiceCommand(cursor)) {
    plat::String shown =
        score::serviceArgsText(command, loc::translate("vlm_fetchca_serviceonly"), '\n');
    fputs(shown.str(), out_);
    fflush(out_);
    plat::String logged =
        score::serviceArgsText(command, loc::translate("vlm_fetchca_serviceonly"), ' ');
    vlog.error("%s", logged.str());
    std::exit(1);
  }
  if (score::isServiceModeNonRoot()) {
    const char* text = loc::translate("score_sfeature_need_admin");
    fputs(text, out_);
    fflush(out_);
    vlog.error("%s", text);
    std::exit(1);
  }
  const int status = fetch(cursor);
  fflush(out_);
  std::exit(status);
}

int SFeatureHostCAFetch::fetch(score::ArgCursor& cursor) {
  if (!*cursor) {
    plat::String missing;
    loc::FormatArg a("-fetchhostca");
    loc::format(missing, loc::translate("plat_missing_argument", nullptr, 0, true), &a);
    const char* hint = loc::translate("plat_run_with_help");
    fprintf(out_, "%s %s", missing.str(), hint);
    fflush(out_);
    throw BadCmdLineArg(missing.str(), hint);
  }
  const char* digest = *cursor;
  vlog.status("Expected hash: %s", digest);
  VlmApiClient client;
  vlog.status("Requesting certificate from %s", vlmHost.getValueStr().str());
  HostCARequest::create(&client, this, digest)->start();
  waiting_ = true;
  const int status = loop_.run();
  waiting_ = false;
  return status;
}

void SFeatureHostCAFetch::finish(int status) {
  if (!waiting_) return;
  waiting_ = false;
  loop_.exit(status);
}

void SFeatureHostCAFetch::hostCAFetched(const std::string&) {
  vlog.status("Certificate retrieved successfully");
  fprintf(out_, "%s\n", loc::translate("vlm_fetchca_success"));
  fflush(out_);
  finish(0);
}

void SFeatureHostCAFetch::hostCAFetchFailed(bool rejected) {
  vlog.error("Certificate retrieval failed");
  if (rejected) {
    vlog.error("Validation error - hash mismatch");
    fprintf(out_, "%s\n", loc::translate("vlm_fetchca_failvalidate"));
  } else {
    vlog.error("Failed to connect to %s", vlmHost.getValueStr().str());
    fprintf(out_, "%s\n", loc::translate("vlm_fetchca_failconnect"));
  }
  fflush(out_);
  finish(1);
}

void SFeatureHostCAFetch::printCommandUsage(FILE* out, bool) {
  plat::DString line(plat::kFmt, "  -fetchhostca SHA256HEX %s\n", loc::translate("vlm_fetchca_usage"));
  plat::wrapText(line, 79, 26);
  fputs(line.str(), out);
}

}  // namespace vlm
