#include "smisc/FeatureCmdLineConfigFile.h"

#include <strings.h>

#include "loc/Format.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

const char kOption[] = "-zelconfigfile";

class MissingArgument : public plat::Exception {
 public:
  explicit MissingArgument(const char* option) {
    plat::String missing;
    loc::FormatArg a(option);
    loc::format(missing, loc::translate("plat_missing_argument", nullptr, 0, true), &a);
    appendf("%s %s", missing.str(), loc::translate("plat_run_with_help"));
    setType("BadCmdLineArg");
  }
};

}  // namespace

FeatureCmdLineConfigFile::FeatureCmdLineConfigFile(score::SFeatureManager* manager)
    : score::SFeature("CmdLineConfigFile", manager) {}

bool FeatureCmdLineConfigFile::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, kOption) != 0) return false;
  if (!cursor[1]) throw MissingArgument(kOption);
  cursor++;
  plat::Configuration::global()->readFile(*cursor, plat::kPriorityPreference);
  return true;
}

void FeatureCmdLineConfigFile::printOptionUsage(FILE* out, bool) {
  plat::DString text(plat::kFmt, "  -zelconfigfile FILE     %s",
                     loc::translate("smisc_cmdlineconfigfile_usage"));
  loc::formatHelpText(text, 79, 26);
  fprintf(out, "%s\n", text.str());
}

}  // namespace smisc
