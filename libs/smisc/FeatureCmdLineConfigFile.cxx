#include "smisc/FeatureCmdLineConfigFile.h"

#include <strings.h>

#include "loc/Format.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "score/CmdLineErrors.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

const char kOption[] = "-zelconfigfile";

using score::MissingArgument;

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
