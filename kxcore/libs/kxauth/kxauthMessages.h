#pragma once

#include <span>

#include <cstddef>

// The built-in texts of the authentication framework, by localisation key.
// Every source file that uses a key registers them from its static
// initialisation; only the first call registers anything.

namespace kxauth {

// The keys and their English texts, in ascending key order.
struct MessageEntry {
  const char* key;
  const char* en;
};
std::span<const MessageEntry> messageTable();

// Registers the texts on the first call and returns the number of keys
// registered by this call (0 on every later call).
int registerMessages();

}  // namespace kxauth
