/*
 * Joins two translated texts into the message, the first with the option's name filled in, and
 * sets the exception's type.
 */
#include "score/CmdLineErrors.h"

#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/String.h"

namespace score {

MissingArgument::MissingArgument(const char* option) {
  plat::String missing;
  loc::FormatArg a(option);
  loc::format(missing, loc::translate("plat_missing_argument", nullptr, 0, true), &a);
  appendf("%s %s", missing.str(), loc::translate("plat_run_with_help"));
  setType("BadCmdLineArg");
}

}  // namespace score
