#pragma once

#include <stdint.h>

namespace plat {

// A named byte block compiled into the program that stands in for a file
// (CA bundle, translation catalogues, templates).
struct BuiltInResource {
  int32_t length = 0;
  const unsigned char* data = nullptr;  // not owned; static program data
};

// Registers or replaces the entry; called by static initialisers.
void addBuiltInResource(const char* name, int32_t length, const void* data);
// The registered entry, or (0, null).
BuiltInResource findBuiltInResource(const char* name);

}  // namespace plat
