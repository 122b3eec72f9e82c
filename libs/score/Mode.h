#pragma once

#include "plat/String.h"

namespace score {

// The mode the server program runs in, set once at start and only read
// afterwards.
enum Mode : int { kModeUser = 0, kModeService = 1, kModeVirtual = 2 };

int getMode();
void setMode(int mode);
// "user", "service" or "virtual".
const char* getModeName();
// The translated name of a mode; any value other than 1 and 2 is user mode.
const char* getModeDisplayName(int mode);
// "user", "service" or "virtual" in any letter case.
bool isModeName(const char* text);
// As isModeName; anything else throws plat::Exception "Bad mode name".
int parseMode(const char* text);

}  // namespace score
