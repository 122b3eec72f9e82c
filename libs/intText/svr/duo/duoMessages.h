#pragma once

// The built-in texts of the Duo verifier in German, Spanish, French, English
// and Portuguese, registered once per process from static initialisation
// together with the authentication framework's texts that it uses.

#include <span>

#include "loc/BuiltInTable.h"

namespace intText {

// The table itself, keys in ascending byte order.
std::span<const loc::BuiltInText> duoMessageTable();

// Registers on the first call; returns the number of keys this call
// registered (0 on every later call).
int registerDuoMessages();

}  // namespace intText
