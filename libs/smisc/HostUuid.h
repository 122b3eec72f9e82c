#pragma once

// The host identifier: a random version-4 UUID kept in /etc/zel/updateid, so
// that every server program on the host names the computer the same way.

#include "plat/String.h"

namespace smisc {

// Always leaves a 36-character identifier in out. An identifier it had to
// make is written to the file first unless noSave is set. Never throws.
void getHostUuid(plat::String& out, bool noSave);

// Writes text to the file (no line end). Never throws; failures are logged.
void saveHostUuid(const char* text);

}  // namespace smisc
