/*
 * Keeps the mode in one process-wide number and converts between numbers, fixed names and
 * translated names.
 */
#include "score/Mode.h"

#include <strings.h>

#include "loc/Localize.h"
#include "plat/Exception.h"
#include "score/scoreMessages.h"

namespace score {

namespace {

const int kRegistered = registerMessages();

// A name's index is its Mode value, and parseMode returns that index: "Virtual" matches the third
// name and gives 2, kModeVirtual.
const char* const kModeNames[] = {"user", "service", "virtual"};

int gMode = kModeUser;

}  // namespace

int getMode() {
  return gMode;
}

void setMode(int mode) {
  gMode = mode;
}

const char* getModeName() {
  if (gMode == kModeService) return kModeNames[1];
  if (gMode == kModeVirtual) return kModeNames[2];
  return kModeNames[0];
}

const char* getModeDisplayName(int mode) {
  (void)kRegistered;
  if (mode == kModeService) return loc::translate("score_mode_service");
  if (mode == kModeVirtual) return loc::translate("score_mode_virtual");
  return loc::translate("score_mode_user");
}

bool isModeName(const char* text) {
  for (const char* name : kModeNames)
    if (text && strcasecmp(text, name) == 0) return true;
  return false;
}

int parseMode(const char* text) {
  for (int i = 0; i < 3; i++)
    if (text && strcasecmp(text, kModeNames[i]) == 0) return i;
  throw plat::Exception("Bad mode name");
}

}  // namespace score
