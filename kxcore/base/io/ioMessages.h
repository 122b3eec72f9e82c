#pragma once

// The built-in texts of the io library, by localisation key, in the
// languages de, es, fr, en and pt. Every source file of io that uses a key
// registers the table from its static initialisation; only the first call
// registers anything.

#include <span>

#include "loc/BuiltInTable.h"

#include "plat/String.h"

namespace io {

using MessageEntry = loc::BuiltInText;

// The table in ascending key order.
std::span<const MessageEntry> messageTable();

// Registers the table with the translation catalogues on the first call and
// returns the number of keys registered by this call (0 on every later call).
int registerMessages();
// How often registerMessages has been called.
int registerMessagesCalls();

// The text of a key in the current languages, for showing ("%%" gives "%");
// a missing key is reported and given back itself. Keys whose texts are
// formats (with arguments) are fetched raw with loc::translate instead.
plat::String messageText(const char* key);

}  // namespace io
