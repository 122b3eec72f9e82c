#pragma once

// The built-in texts of the os library, by localisation key ("os_..."), in
// the languages de, es, fr, en and pt. Every source file of os that uses a
// key registers the table from its static initialisation; only the first
// call registers anything.

#include <span>

#include "loc/BuiltInTable.h"

namespace os {

using MessageEntry = loc::BuiltInText;

// The table in ascending key order.
std::span<const MessageEntry> messageTable();

// Registers the table with the translation catalogues on the first call and
// returns the number of keys registered by this call (0 on every later call).
int registerMessages();

}  // namespace os
