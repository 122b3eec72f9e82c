#pragma once

#include <span>

namespace loc {

// One key's built-in texts in the five languages every library carries.
struct BuiltInText {
  const char* key;
  const char* de;
  const char* es;
  const char* fr;
  const char* en;
  const char* pt;
};

// Registers a library's table with the catalogues, one language at a time so
// that keys in ascending order insert cheaply.
void addBuiltInTable(std::span<const BuiltInText> table);

}  // namespace loc
