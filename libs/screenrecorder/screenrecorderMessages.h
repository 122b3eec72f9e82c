#pragma once

// The built-in texts of session recording control. The units that use
// them call registerMessages from their static initialisation; only the
// first call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace screenrecorder {

// The texts the server itself uses, in the five languages.
std::span<const loc::BuiltInText> messageTable();
// The texts it only registers for the UI program and the recorder: English
// only, which every other language falls back to.
std::span<const loc::BuiltInText> uiMessageTable();

// Returns the number of calls so far, this one included.
int registerMessages();

}  // namespace screenrecorder
