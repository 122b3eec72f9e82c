#pragma once

#include <span>

#include "loc/BuiltInTable.h"

// The built-in texts of the authentication framework, by localisation key,
// in the languages de, es, fr, en and pt. Every source file that uses a key
// registers them from its static initialisation; only the first call
// registers anything.

namespace kxauth {

using MessageEntry = loc::BuiltInText;

// The table in ascending key order.
std::span<const MessageEntry> messageTable();

// Registers the texts on the first call and returns the number of keys
// registered by this call (0 on every later call).
int registerMessages();

}  // namespace kxauth
