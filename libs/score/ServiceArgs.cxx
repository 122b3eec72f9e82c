#include "score/ServiceArgs.h"

#include <strings.h>
#include <unistd.h>

#include <climits>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "score/Mode.h"
#include "score/scoreMessages.h"

namespace score {

namespace {

const int kRegistered = registerMessages();

plat::String programPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n < 0) n = 0;
  buf[n] = '\0';
  return plat::normalisePath(buf);
}

}  // namespace

void requireAdmin() {
  (void)kRegistered;
  if (getMode() == kModeService && getuid() != 0)
    throw plat::Exception(loc::translate("score_sfeature_need_admin"));
}

bool isServiceModeNonRoot() {
  return getMode() == kModeService && getuid() != 0;
}

bool acceptServiceCommand(ArgCursor& cursor) {
  cursor++;
  if (*cursor && strcasecmp(*cursor, "_force") == 0) {
    cursor++;
    return true;
  }
  return getMode() == kModeService;
}

void checkServiceArgs(ArgCursor& cursor, const char* message) {
  const char* command = *cursor;
  if (acceptServiceCommand(cursor)) {
    requireAdmin();
    return;
  }
  plat::String text = serviceArgsText(command, message, ' ');
  throw plat::Exception(text.str());
}

plat::String serviceArgsText(const char* command, const char* message, char separator) {
  const char linebreak = separator;
  PLAT_ASSERT(linebreak != 0);
  plat::String path = programPath();
  plat::DString commandLine(plat::kFmt, "%s -service %s", path.str(), command);
  plat::String sentence;
  loc::FormatArg a(commandLine.str());
  loc::format(sentence, loc::translate("score_sfeature_runinstead", nullptr, 0, true), &a);
  plat::DString text(plat::kFmt, "%s%c%s", message, separator, sentence.str());
  return plat::String(text.str());
}

}  // namespace score
