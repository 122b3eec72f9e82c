#pragma once

#include <span>

#include "loc/BuiltInTable.h"

// The built-in texts of revocation checking, by localisation key, in the
// languages de, es, fr, en and pt.

namespace pubKey {

// The table in ascending key order.
std::span<const loc::BuiltInText> revocationMessageTable();

// Registers the texts on the first call and returns the number of keys
// registered by this call (0 on every later call).
int registerRevocationMessages();

}  // namespace pubKey
