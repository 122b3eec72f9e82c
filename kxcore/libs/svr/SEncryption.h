#pragma once

#include "plat/String.h"

namespace plat {
class Configuration;
}

// The levels of the Encryption parameter: 0 "AlwaysMaximum", 1 "AlwaysOn",
// 2 "PreferOn", 3 "PreferOff", 4 "AlwaysOff"; 5 stands for none (a name
// outside the table, or an explicit SecurityTypes list in force).

namespace svr {

constexpr int kEncryptionNone = 5;

// The level whose name matches ignoring case; 5 for anything else or null.
int encryptionFromName(const char* name);
// The level's name, or a copy of fallback.
plat::String encryptionName(int level, const char* fallback);
// The localised label of levels 0 to 4, else the empty text.
plat::String encryptionLabel(int level);
// The localised display text ("Custom" for 2 to 4), else the empty text.
plat::String encryptionDisplay(int level);
// The configuration's SecurityTypes is "<auto>" (ignoring case).
bool isAutoSecurityTypes(const plat::Configuration& config);
// 5 unless isAutoSecurityTypes; else the level of its Encryption value.
int effectiveEncryption(const plat::Configuration& config);

}  // namespace svr
